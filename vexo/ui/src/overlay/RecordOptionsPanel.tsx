// The overlay's recording options beside the selection: format, Start and Cancel, the sound,
// pointer and click-highlight switches with the microphone menu, and the tray note.
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { ipc, type RecordingOptions } from "../ipc";
import { translate } from "../i18n";
import { ChoiceSelect, type ChoiceOption } from "../components/ChoiceSelect";
import type { Rect } from "../picture/geometry";
import {
  microphoneMissingLabel,
  placeRecordOptions,
  switchViews,
  toggled,
  withFormat,
  withMicrophone,
  type MicrophoneMenuState,
  type Support,
} from "./record-options";

export interface RecordOptionsPanelProps {
  selection: Rect;
  bounds: Rect;
  modeSelectorBounds: Rect | null;
  adjusting: boolean;
  options: RecordingOptions;
  support: Support;
  trayRecordingControls: boolean;
  sizeControlsOpen: boolean;
  disabled: boolean;
  onChange: (options: RecordingOptions) => void;
  onStart: () => void;
  onCancel: () => void;
}

interface Device {
  id: string;
  name: string;
}

const ICONS: Record<string, string> = {
  capturesSystemAudio: "speaker.wave.2",
  capturesMicrophone: "mic",
  showsCursor: "cursorarrow",
  highlightsClicks: "cursorarrow.click",
};

function readDevices(answer: unknown): Device[] {
  if (!Array.isArray(answer)) return [];
  return answer.filter((d): d is Device => !!d && typeof d.id === "string" && typeof d.name === "string");
}

export function RecordOptionsPanel(props: RecordOptionsPanelProps) {
  const { options, support } = props;
  const panel = useRef<HTMLDivElement>(null);
  const [height, setHeight] = useState(140);
  const [menu, setMenu] = useState<{ state: MicrophoneMenuState; devices: Device[] }>({ state: "unloaded", devices: [] });
  const request = useRef(0);
  const mounted = useRef(true);
  useEffect(() => () => void (mounted.current = false), []);

  // The placement is taken from the selection as it was before an adjustment began.
  const held = useRef<Rect>(props.selection);
  if (!props.adjusting) held.current = props.selection;
  const place = placeRecordOptions(held.current, props.bounds, props.modeSelectorBounds, height, props.sizeControlsOpen);

  useLayoutEffect(() => {
    const el = panel.current;
    if (!el) return;
    const measure = () => {
      const scroll = el.querySelector<HTMLElement>(".vexo-record-options__body");
      const hidden = (node: HTMLElement | null) => (node ? Math.max(0, node.scrollHeight - node.clientHeight) : 0);
      const next = Math.ceil(el.getBoundingClientRect().height + hidden(el) + hidden(scroll));
      if (next > 0) setHeight((h) => (h === next ? h : next));
    };
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    const scroll = el.querySelector(".vexo-record-options__body");
    if (scroll) observer.observe(scroll);
    return () => observer.disconnect();
  }, []);

  const openMenu = () => {
    const mine = ++request.current;
    setMenu((m) => ({ ...m, state: "loading" }));
    ipc.listMicrophoneDevices().then(
      (answer) => {
        if (mounted.current && mine === request.current) setMenu({ state: "ready", devices: readDevices(answer) });
      },
      () => {
        if (mounted.current && mine === request.current) setMenu((m) => ({ ...m, state: "failed" }));
      },
    );
  };

  const gif = options.outputFormat === "gif";
  const switches = switchViews(options, support);
  const choices: ChoiceOption[] = [
    { value: "", label: translate("System default microphone") },
    ...menu.devices.map((d) => ({ value: d.id, label: d.name })),
  ];
  const shownValue = options.microphoneDeviceId ?? "";
  const missing = microphoneMissingLabel(menu.state, options.microphoneDeviceId, menu.devices.map((d) => d.id));
  const status = menu.state === "loading" || menu.state === "failed" || missing === "Selected microphone is unavailable" ? translate(missing) : undefined;
  const micSwitch = switches[1];
  const stop = (event: Event) => event.stopPropagation();

  return (
    <div
      ref={panel}
      class="vexo-hud vexo-record-options"
      role="region"
      aria-label={translate("Record Region")}
      data-constrained={place.constrained ? "" : undefined}
      style={{
        left: `${place.x}px`, top: `${place.y}px`, width: `${place.width}px`, maxHeight: `${place.maxHeight}px`,
        overflowY: place.constrained ? "auto" : undefined, pointerEvents: props.adjusting ? "none" : undefined,
      }}
      onPointerDown={stop}
      onPointerMove={stop}
      onPointerUp={stop}
      onDblClick={stop}
    >
      <div class="vexo-record-options__header">
        <div class="vexo-record-options__formats" role="group" aria-label={translate("Recording format")}>
          {(["mp4", "gif"] as const).map((format) => (
            <button
              key={format}
              type="button"
              aria-pressed={options.outputFormat === format}
              title={translate(format === "gif" ? "GIF · 12 fps · 720 px long edge · No audio" : "MP4 · 30 fps · Saved locally")}
              disabled={props.disabled}
              onClick={() => props.onChange(withFormat(options, format))}
            >
              {format.toUpperCase()}
            </button>
          ))}
        </div>
        <button type="button" class="vexo-record-options__start" disabled={props.disabled} onClick={props.onStart}>
          <i class="vexo-record-options__dot" />
          {translate(gif ? "Start GIF Recording" : "Start Recording")}
        </button>
        <button type="button" class="vexo-record-options__cancel" aria-label={translate("Cancel")} title={translate("Cancel")} onClick={props.onCancel}>
          ×
        </button>
      </div>
      <div class="vexo-record-options__body">
        {switches.map((s) => (
          <div key={s.key} class="vexo-record-options__row" data-key={s.key}>
            <button
              type="button"
              role="switch"
              aria-checked={s.checked}
              disabled={s.disabled || props.disabled}
              title={translate(s.tooltip)}
              data-icon={ICONS[s.key]}
              onClick={() => props.onChange(toggled(options, s.key))}
            >
              <span class="vexo-record-options__label">{translate(s.label)}</span>
              <span class="vexo-record-options__toggle" />
            </button>
            {s.key === "capturesMicrophone" && (
              <ChoiceSelect
                value={shownValue}
                options={choices}
                label={translate("Choose microphone")}
                className="vexo-record-options__microphone"
                menuMinWidth={280}
                disabled={micSwitch.disabled || props.disabled}
                missingValueLabel={translate(missing)}
                menuHeader={translate("Choose microphone")}
                menuStatus={status}
                onOpen={openMenu}
                onChange={(value) => props.onChange(withMicrophone(options, value))}
              />
            )}
          </div>
        ))}
        {props.trayRecordingControls && (
          <p class="vexo-record-options__note">{translate("Use the tray menu to pause, resume, or stop recording.")}</p>
        )}
      </div>
    </div>
  );
}
