// The screenshot editor's parts that only show what they are given: the tool groups, the zoom bar,
// the crop frame and the close dialog.
import { useLayoutEffect, useRef } from "preact/hooks";
import { translate } from "../i18n";
import { Icon } from "../components/VexoIcons";
import type { useImageViewport } from "../components/useImageViewport";
import { AnnotationToolbarButton } from "../annotation/AnnotationToolbarButton";
import { ToolOptionsPanel } from "../annotation/ToolOptionsPanel";
import type { AnnotationCanvasApi } from "../annotation/AnnotationCanvas";
import type { AppearancePatch } from "../annotation/edit";
import { CAPTURE_TOOLS } from "../annotation/Toolbar";
import type { Rect } from "../annotation/geometry";
import type { AnnotationAppearance, AnnotationMark, AnnotationTool } from "../annotation/model";
import { zoomText } from "./pin-rules";
import type { EditorTool } from "./editor-keys";

const VIEW_HINT = "Scroll to view. Pinch or hold Ctrl/Command and scroll to zoom. Hold Space and drag to pan.";

export const TOOL_GROUPS: ReadonlyArray<ReadonlyArray<{ tool: EditorTool; icon: string; title: string; key: string }>> = (() => {
  const t = (tool: AnnotationTool) => CAPTURE_TOOLS.find((entry) => entry.tool === tool)!;
  return [
    [t("select"), { tool: "crop", icon: "crop", title: "Crop (C)", key: "C" }],
    [t("pen"), t("rectangle"), t("line"), t("arrow")],
    [t("text"), t("callout"), t("label")],
    [t("mosaic"), t("watermark")],
  ];
})();

export interface EditorToolsProps {
  tool: EditorTool;
  scanning: boolean;
  canUndo: boolean;
  canRedo: boolean;
  canClear: boolean;
  onTool: (tool: EditorTool) => void;
  onUndo: () => void;
  onRedo: () => void;
  onClear: () => void;
}

export function EditorTools({ tool, scanning, canUndo, canRedo, canClear, onTool, onUndo, onRedo, onClear }: EditorToolsProps) {
  return (
    <div class="editor-window__tools" {...(scanning ? { inert: true } : {})}>
      {TOOL_GROUPS.map((group, index) => (
        <div key={index} class="editor-window__group" role="group" aria-label={index === 1 ? translate("Annotations") : undefined}>
          {group.map((entry) => (
            <AnnotationToolbarButton icon={entry.icon} title={entry.title} onClick={() => onTool(entry.tool)} shortcut={entry.key} active={tool === entry.tool} />
          ))}
        </div>
      ))}
      <div class="editor-window__group" role="group">
        <AnnotationToolbarButton icon="arrow.uturn.backward" title="Undo" onClick={onUndo} shortcut="Mod+Z" disabled={!canUndo} />
        <AnnotationToolbarButton icon="arrow.uturn.forward" title="Redo" onClick={onRedo} shortcut="Mod+Shift+Z" disabled={!canRedo} />
        <AnnotationToolbarButton icon="trash" title="Clear Annotations" onClick={onClear} disabled={!canClear} />
      </div>
    </div>
  );
}

export interface EditorOptionsProps {
  tool: AnnotationTool;
  selected: AnnotationMark | null;
  appearance: AnnotationAppearance;
  busy: boolean;
  calloutNumber: number;
  api: { current: AnnotationCanvasApi | null };
  onNextNumber: (n: number) => void;
  // A change the user made: it becomes the tool's default too.
  onAppearance: (patch: AppearancePatch) => void;
  onHide: () => void;
}

// The tool options beside the picture; changes apply to the selected mark as well.
export function EditorOptions({ tool, selected, appearance, busy, calloutNumber, api, onNextNumber, onAppearance, onHide }: EditorOptionsProps) {
  return (
    <div class="editor-window__options">
      <ToolOptionsPanel
        tool={tool}
        selected={selected}
        appearance={appearance}
        disabled={busy}
        nextNumber={calloutNumber}
        onNextNumber={onNextNumber}
        onCalloutEdit={(fields, liveChange) => api.current?.updateSelectedCallout(fields, liveChange)}
        onChange={(patch, liveChange) => {
          onAppearance(patch);
          api.current?.updateSelectionAppearance(patch, liveChange);
        }}
        onFinish={() => api.current?.finishAppearanceAdjustment()}
        onDelete={() => api.current?.deleteSelection()}
        onEditText={() => api.current?.editSelectedText()}
        onEditWatermark={() => api.current?.editWatermark()}
        panelChrome={
          <button type="button" class="editor-window__hide-options" aria-label={translate("Hide tool options")} onClick={onHide}>
            <Icon name="xmark" size={12} />
          </button>
        }
      />
    </div>
  );
}

export function EditorViewbar({ viewport, loaded }: { viewport: ReturnType<typeof useImageViewport>; loaded: boolean }) {
  const layout = viewport.layout;
  return (
      <div class="editor-window__viewbar" role="group" aria-label={translate("Zoom")}>
        <button type="button" aria-label={translate("Zoom out")} title={translate("Zoom out")} disabled={!loaded} onClick={() => viewport.zoomBy(0.8)}>
          <Icon name="minus" size={14} />
        </button>
        <span class="editor-window__zoom">{zoomText(loaded ? layout.zoom : null)}</span>
        <button type="button" aria-label={translate("Zoom in")} title={translate("Zoom in")} disabled={!loaded} onClick={() => viewport.zoomBy(1.25)}>
          <Icon name="plus" size={14} />
        </button>
        <span class="editor-window__divider" />
        <button type="button" disabled={!loaded} aria-pressed={viewport.mode === "width"} onClick={() => viewport.changeView("width")}>{translate("Fit width")}</button>
        <button type="button" disabled={!loaded} aria-pressed={viewport.mode === "fit"} onClick={() => viewport.changeView("fit")}>{translate("Fit image")}</button>
        <button type="button" disabled={!loaded} aria-pressed={Math.abs(layout.zoom - 1) < 0.001} onClick={() => viewport.changeView("manual", 1)}>{translate("Actual size")}</button>
        <button type="button" class="editor-window__info" aria-label={translate(VIEW_HINT)} title={translate(VIEW_HINT)}>
          <Icon name="info.circle" size={14} />
        </button>
      </div>
  );
}

// The crop frame over the picture, or with no crop yet, the area a drag draws one on.
export function EditorCropLayer(props: {
  crop: Rect | null;
  canvas: { width: number; height: number };
  active: boolean;
  // The crop's size in source pixels.
  label: { width: number; height: number } | null;
  handlers: { down: (event: PointerEvent) => void; move: (event: PointerEvent) => void; end: (event: PointerEvent) => void };
}) {
  const { crop, active, label, handlers: h } = props;
  if (crop) {
    return (
      <CropOverlay
        crop={crop}
        canvas={props.canvas}
        active={active}
        label={label ? `${label.width} × ${label.height}` : ""}
        onPointerDown={h.down}
        onPointerMove={h.move}
        onPointerEnd={h.end}
      />
    );
  }
  if (!active) return null;
  return <div class="editor-window__crop-catch" aria-label={translate("Crop area")} onPointerDown={h.down} onPointerMove={h.move} onPointerUp={h.end} onPointerCancel={h.end} />;
}

function CropOverlay(props: {
  crop: Rect;
  canvas: { width: number; height: number };
  active: boolean;
  label: string;
  onPointerDown: (event: PointerEvent) => void;
  onPointerMove: (event: PointerEvent) => void;
  onPointerEnd: (event: PointerEvent) => void;
}) {
  const { crop, canvas, active } = props;
  const pct = (v: number, of: number) => `${(v / of) * 100}%`;
  const box = { left: pct(crop.x, canvas.width), top: pct(crop.y, canvas.height), width: pct(crop.width, canvas.width), height: pct(crop.height, canvas.height) };
  const handles = ["topLeft", "top", "topRight", "right", "bottomRight", "bottom", "bottomLeft", "left"];
  return (
    <div
      class={`editor-window__crop${active ? " is-active" : ""}`}
      aria-label={translate("Crop area")}
      data-crop={`${Math.round(crop.x)},${Math.round(crop.y)},${Math.round(crop.width)},${Math.round(crop.height)}`}
      style={{ pointerEvents: active ? "auto" : "none" }}
      onPointerDown={props.onPointerDown}
      onPointerMove={props.onPointerMove}
      onPointerUp={props.onPointerEnd}
      onPointerCancel={props.onPointerEnd}
    >
      <div class="editor-window__crop-box" style={{ ...box, boxShadow: `0 0 0 9999px rgba(0, 0, 0, ${active ? 0.5 : 0.25})`, borderColor: `rgba(255, 255, 255, ${active ? 0.96 : 0.7})` }}>
        {active && handles.map((h) => <span key={h} class={`editor-window__handle editor-window__handle--${h}`} />)}
        {active && props.label && <span class="editor-window__crop-size">{props.label}</span>}
      </div>
    </div>
  );
}

export function CloseDialog(props: { busy: boolean; error: string | null; onKeep: () => void; onDiscard: () => void; onSave: () => void }) {
  const keep = useRef<HTMLButtonElement | null>(null);
  useLayoutEffect(() => keep.current?.focus(), []);
  return (
    <div class="editor-window__dialog-backdrop">
      <div
        class="editor-window__dialog"
        role="dialog"
        aria-modal="true"
        aria-labelledby="editor-close-title"
        onKeyDown={(event) => {
          event.stopPropagation();
          if (event.key === "Escape" && !props.busy) props.onKeep();
        }}
      >
        <h2 id="editor-close-title">{translate("Save changes before closing?")}</h2>
        <p>{translate("Your image has unsaved changes. Save them, discard them, or keep editing.")}</p>
        {props.error && <p class="editor-window__dialog-error">{translate(props.error)}</p>}
        {/* Keep and Save stay together: where the three do not fit on one row, the pair moves
            below Discard rather than leaving Save alone on a row. */}
        <div class="editor-window__dialog-buttons">
          <button type="button" class="editor-window__discard" disabled={props.busy} onClick={props.onDiscard}>{translate("Discard unsaved changes & close")}</button>
          <span class="editor-window__dialog-choice">
            <button ref={keep} type="button" disabled={props.busy} onClick={props.onKeep}>{translate("Keep editing")}</button>
            <button type="button" class="is-primary" disabled={props.busy} onClick={props.onSave}>{translate(props.busy ? "Saving edit…" : "Save & close")}</button>
          </span>
        </div>
      </div>
    </div>
  );
}
