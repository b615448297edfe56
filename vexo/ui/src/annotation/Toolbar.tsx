// The capture overlay's toolbar: the tools, undo and redo, the capture actions and the tool
// options panel, placed around the selection and movable by their handles.
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import type { ComponentChildren } from "preact";
import { AnnotationToolbarButton } from "./AnnotationToolbarButton";
import { ToolOptionsPanel } from "./ToolOptionsPanel";
import { optionsPanelMinimumHeight, placeOptionsPanel, placeToolbar } from "./placement";
import type { Point, Rect } from "./geometry";
import type { AnnotationAppearance, AnnotationMark, AnnotationTool } from "./model";
import type { AppearancePatch } from "./appearance";
import { Icon } from "../components/VexoIcons";
import { translate } from "../i18n";

export const CAPTURE_TOOLS: ReadonlyArray<{ tool: AnnotationTool; icon: string; title: string; key: string }> = [
  { tool: "select", icon: "cursorarrow", title: "Select (V)", key: "V" },
  { tool: "pen", icon: "pencil.tip", title: "Pen (P)", key: "P" },
  { tool: "rectangle", icon: "rectangle.dashed", title: "Rectangle (R)", key: "R" },
  { tool: "line", icon: "line.diagonal", title: "Line (L)", key: "L" },
  { tool: "arrow", icon: "arrow.up.right", title: "Arrow (A)", key: "A" },
  { tool: "text", icon: "textformat", title: "Text (T)", key: "T" },
  { tool: "callout", icon: "number.circle", title: "Numbered callout (N)", key: "N" },
  { tool: "label", icon: "tag", title: "Label bubble (B)", key: "B" },
  { tool: "mosaic", icon: "square.grid.3x3.fill", title: "Mosaic (M)", key: "M" },
  { tool: "watermark", icon: "watermark", title: "Watermark (W)", key: "W" },
];

export const toolForKey = (code: string): AnnotationTool | null =>
  CAPTURE_TOOLS.find((entry) => code === `Key${entry.key}`)?.tool ?? null;

// Whether the options panel shows after the tool or the selected mark changed.
export function optionsPanelOpen(tool: AnnotationTool, selected: AnnotationMark | null, hiddenByUser: boolean, selecting: boolean): boolean {
  if (selecting || hiddenByUser) return false;
  return tool !== "select" || selected !== null;
}

// A move handle: pointer drags and arrow keys (2 px, 10 with Shift).
function useDragHandle(position: Point, onMove: (p: Point) => void, onDragging: (dragging: boolean) => void, disabled: boolean) {
  const drag = useRef<{ id: number; offset: Point } | null>(null);
  const end = () => {
    if (!drag.current) return;
    drag.current = null;
    onDragging(false);
  };
  useEffect(() => {
    if (disabled) end();
  }, [disabled]);
  return {
    onPointerDown(event: PointerEvent) {
      if (event.button !== 0 || !event.isPrimary || disabled) return;
      event.stopPropagation();
      (event.currentTarget as HTMLElement).setPointerCapture?.(event.pointerId);
      drag.current = { id: event.pointerId, offset: { x: event.clientX - position.x, y: event.clientY - position.y } };
      onDragging(true);
    },
    onPointerMove(event: PointerEvent) {
      if (!drag.current || drag.current.id !== event.pointerId) return;
      onMove({ x: event.clientX - drag.current.offset.x, y: event.clientY - drag.current.offset.y });
    },
    onPointerUp: end,
    onPointerCancel: end,
    onLostPointerCapture: end,
    onKeyDown(event: KeyboardEvent) {
      const step = event.shiftKey ? 10 : 2;
      const moves: Record<string, Point> = { ArrowLeft: { x: -step, y: 0 }, ArrowRight: { x: step, y: 0 }, ArrowUp: { x: 0, y: -step }, ArrowDown: { x: 0, y: step } };
      if (moves[event.key]) {
        event.preventDefault();
        event.stopPropagation();
        onMove({ x: position.x + moves[event.key].x, y: position.y + moves[event.key].y });
      } else if (event.key === "Escape") {
        event.stopPropagation();
        end();
        (event.currentTarget as HTMLElement).blur();
      } else if (event.key === "Enter" || event.key === " ") {
        event.preventDefault();
        event.stopPropagation();
      }
    },
  };
}

function useMeasured<T extends HTMLElement>(fallback: { width: number; height: number }) {
  const ref = useRef<T>(null);
  const [size, setSize] = useState(fallback);
  useLayoutEffect(() => {
    const element = ref.current;
    if (!element) return;
    const measure = () => {
      const next = { width: element.offsetWidth || fallback.width, height: element.offsetHeight || fallback.height };
      setSize((old) => (old.width === next.width && old.height === next.height ? old : next));
    };
    measure();
    // Placement moves the measured element; measuring again in the observer's own callback would
    // make the browser report a resize loop, so the new size lands in the next frame.
    let frame = 0;
    const observer = new ResizeObserver(() => {
      cancelAnimationFrame(frame);
      frame = requestAnimationFrame(measure);
    });
    observer.observe(element);
    return () => {
      cancelAnimationFrame(frame);
      observer.disconnect();
    };
  }, [ref.current]);
  return [ref, size] as const;
}

export interface ToolbarProps {
  selection: Rect;
  bounds: Rect;
  modeSelectorBounds?: Rect | null;
  tool: AnnotationTool;
  setTool: (tool: AnnotationTool) => void;
  appearance: AnnotationAppearance;
  setAppearance: (patch: AppearancePatch) => void;
  selectedMark: AnnotationMark | null;
  renderStyleControls?: (panel: { chrome: ComponentChildren }) => ComponentChildren;
  canUndo: boolean;
  canRedo: boolean;
  canSetSize: boolean;
  sizeControlsOpen: boolean;
  onToggleSize: () => void;
  disabled?: boolean;
  onUndo: () => void;
  onRedo: () => void;
  onDone: () => void;
  onPin: () => void;
  onScrollCapture: () => void;
  scrollCaptureUnavailable?: string | null;
  onOcr: () => void;
  onQr: () => void;
  onCancel: () => void;
  onDraggingChange?: (dragging: boolean) => void;
}

export function Toolbar(props: ToolbarProps) {
  const [rowRef, rowSize] = useMeasured<HTMLDivElement>({ width: 420, height: 48 });
  const [panelRef, panelSize] = useMeasured<HTMLDivElement>({ width: 420, height: 96 });
  const [dragged, setDragged] = useState<Point | null>(null);
  const [panelDragged, setPanelDragged] = useState<Point | null>(null);
  const [hidden, setHidden] = useState(false);
  const [open, setOpen] = useState(false);
  const toggleRef = useRef<HTMLDivElement>(null);
  const scrollRef = useRef<HTMLDivElement>(null);
  const selecting = props.canSetSize;
  const busy = !!props.disabled;

  useEffect(() => {
    setOpen(optionsPanelOpen(props.tool, props.selectedMark, hidden, selecting));
    if (scrollRef.current) scrollRef.current.scrollTop = 0;
  }, [props.tool, props.selectedMark?.id, hidden, selecting]);

  const position = placeToolbar({
    size: rowSize, selection: props.selection, bounds: props.bounds, modeSelector: props.modeSelectorBounds,
    dragged, dimensionInputsOpen: props.sizeControlsOpen,
  });
  const panelContent = panelRef.current ? panelRef.current.scrollHeight + 2 : panelSize.height;
  const fields = panelRef.current?.querySelector<HTMLElement>(".vexo-tool-options__fields");
  const panelMinimum = fields
    ? optionsPanelMinimumHeight(panelContent, fields.offsetHeight, (fields.firstElementChild as HTMLElement | null)?.offsetHeight ?? 0)
    : 80;
  const panelPlace = placeOptionsPanel({
    toolRow: { x: position.x, y: position.y, ...rowSize }, contentHeight: panelContent,
    minimumHeight: panelMinimum, bounds: props.bounds, modeSelector: props.modeSelectorBounds, dragged: panelDragged,
  });

  const dragging = (flag: boolean) => props.onDraggingChange?.(flag);
  const rowHandle = useDragHandle(position, setDragged, dragging, busy);
  const panelHandle = useDragHandle({ x: panelPlace.x, y: panelPlace.y }, setPanelDragged, dragging, busy);

  const hide = () => {
    setHidden(true);
    (toggleRef.current?.querySelector("button") as HTMLButtonElement | null)?.focus();
  };
  const chrome = (
    <>
      <button type="button" class="vexo-icon-button" data-move-handle="" aria-label={translate("Move tool options")} title={translate("Move tool options")} {...panelHandle}>
        <Icon name="grip.vertical" />
      </button>
      <button type="button" class="vexo-icon-button" aria-label={translate("Hide tool options")} title={translate("Hide tool options")} onClick={hide}>
        <Icon name="xmark" />
      </button>
    </>
  );
  const stop = (event: Event) => event.stopPropagation();
  const scrollTitle = props.scrollCaptureUnavailable
    ? `${translate("Scrolling Screenshot")} · ${translate(props.scrollCaptureUnavailable)}`
    : "Scrolling Screenshot";

  return (
    <div class="vexo-capture-toolbar" style={{ opacity: busy ? 0.62 : 1 }} onPointerDown={stop} onPointerUp={stop} onDblClick={stop}>
      <div
        ref={rowRef}
        class="vexo-capture-toolbar__row vexo-hud"
        style={{ position: "absolute", left: `${position.x}px`, top: `${position.y}px`, display: "flex", flexWrap: "wrap", gap: "2px", padding: "6px" }}
      >
        <div class="vexo-capture-toolbar__group">
          <button type="button" class="vexo-icon-button" data-move-handle="" aria-label={translate("Move annotation toolbar")}
            title={translate("Drag to move. Use arrow keys for fine adjustments.")} {...rowHandle}>
            <Icon name="grip.vertical" />
          </button>
          <AnnotationToolbarButton icon="xmark" title="Cancel capture · Esc" shortcut="Escape" onClick={props.onCancel} />
        </div>
        <div class="vexo-capture-toolbar__group" role="group" aria-label={translate("Annotations")}>
          {CAPTURE_TOOLS.map((entry) => (
            <AnnotationToolbarButton key={entry.tool} icon={entry.icon} title={entry.title} shortcut={entry.key}
              active={props.tool === entry.tool} disabled={busy} onClick={() => props.setTool(entry.tool)} />
          ))}
        </div>
        <div class="vexo-capture-toolbar__group">
          <AnnotationToolbarButton icon="arrow.uturn.backward" title="Undo" shortcut="Mod+Z" disabled={!props.canUndo} onClick={props.onUndo} />
          <AnnotationToolbarButton icon="arrow.uturn.forward" title="Redo" shortcut="Mod+Shift+Z" disabled={!props.canRedo} onClick={props.onRedo} />
        </div>
        <div class="vexo-capture-toolbar__group">
          <AnnotationToolbarButton icon="text.viewfinder" title="Recognize Text" disabled={busy} onClick={props.onOcr} />
          <AnnotationToolbarButton icon="qrcode" title="Recognize QR Codes" disabled={busy} onClick={props.onQr} />
          <AnnotationToolbarButton icon="arrows.up.down" title={scrollTitle} disabled={busy || !!props.scrollCaptureUnavailable} onClick={props.onScrollCapture} />
          <div ref={toggleRef} style={{ display: "contents" }}>
            <AnnotationToolbarButton
              icon="slider.horizontal.3"
              title={selecting ? "Resize selection" : "Tool options"}
              expanded={selecting ? props.sizeControlsOpen : open}
              active={selecting ? props.sizeControlsOpen : open}
              onClick={() => {
                if (selecting) props.onToggleSize();
                else if (open) setHidden(true);
                else {
                  setHidden(false);
                  setOpen(true);
                }
              }}
            />
          </div>
          <AnnotationToolbarButton icon="pin" title="Pin Screenshot on Top" disabled={busy} onClick={props.onPin} />
          <AnnotationToolbarButton icon="checkmark" title="Done — Copy to clipboard" shortcut="Enter" primary disabled={busy} onClick={props.onDone} />
        </div>
      </div>
      {open && !selecting && (
        <div
          ref={panelRef}
          class="vexo-capture-toolbar__options vexo-hud"
          style={{
            position: "absolute", left: `${panelPlace.x}px`, top: `${panelPlace.y}px`, width: `${panelPlace.width}px`,
            maxHeight: panelPlace.maxHeight > 0 ? `${panelPlace.maxHeight}px` : undefined, overflow: "auto",
          }}
          onKeyDown={(event) => (event.key === "Enter" || event.key === " ") && event.stopPropagation()}
        >
          <div ref={scrollRef}>
            {props.renderStyleControls?.({ chrome }) ?? (
              <ToolOptionsPanel
                tool={props.tool}
                selected={props.selectedMark}
                appearance={props.appearance}
                disabled={busy}
                onChange={(patch) => props.setAppearance(patch)}
                onFinish={() => {}}
                onDelete={() => {}}
                onEditText={() => {}}
                onEditWatermark={() => {}}
                panelChrome={chrome}
              />
            )}
          </div>
        </div>
      )}
    </div>
  );
}
