// The field an open text, label, callout or watermark editor types into, laid over the canvas at
// the editor's box, and the keys it answers. The canvas session decides what each one does.
import type { Ref } from "preact";
import type { Size } from "./geometry";
import { LINE_HEIGHT, annotationFont, colorValue } from "./model";
import type { Editing } from "./text-editing";
import { isComposing } from "../components/text-composition";
import { translate } from "../i18n";

export type FieldKeyAction = "cancel" | "host-cancel" | "undo" | "redo" | "commit";

export interface FieldKey {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
}

// What a key in the field does. Where Escape does not cancel the edit (the host closes instead),
// the undo keys commit the text and step the document's history.
export function fieldKeyAction(event: FieldKey, escapeCancels: boolean, isCallout: boolean): FieldKeyAction | null {
  const mod = event.ctrlKey || event.metaKey;
  if (event.key === "Escape") return escapeCancels ? "cancel" : "host-cancel";
  if (mod && (event.key === "z" || event.key === "Z")) return escapeCancels ? null : event.shiftKey ? "redo" : "undo";
  if (event.key === "Enter" && !event.shiftKey && (!isCallout || mod)) return "commit";
  return null;
}

// Whether a pointer is on a field's border or padding, `band` canvas units wide, scaled as the element is.
export function inPaddingBand(event: PointerEvent, field: HTMLElement, band: number): boolean {
  const r = field.getBoundingClientRect();
  const bx = (band * r.width) / Math.max(1, field.offsetWidth), by = (band * r.height) / Math.max(1, field.offsetHeight);
  const x = event.clientX - r.left, y = event.clientY - r.top;
  return x >= 0 && y >= 0 && x <= r.width && y <= r.height && (x < bx || y < by || x > r.width - bx || y > r.height - by);
}

// The width of a callout field's draggable band, in canvas units.
export const calloutPadding = (e: Editing) => Math.max(0, Math.max(4, e.fontSize * 0.5) - e.uiScale);

export interface AnnotationTextFieldProps {
  editing: Editing;
  canvas: Size;
  view: Size;
  fieldRef: Ref<HTMLTextAreaElement>;
  escapeCancels: boolean;
  onPress(event: PointerEvent): void;
  onMove(event: PointerEvent): void;
  onRelease(event: PointerEvent): void;
  // Answers false to refuse the text; the field then shows the editor's text again.
  onText(value: string): boolean;
  // Every key comes here (null: none of the field's own), so a key ends a pending double-click.
  onKey(action: FieldKeyAction | null): void;
}

export function AnnotationTextField({ editing: e, canvas, view, fieldRef, escapeCancels, onPress, onMove, onRelease, onText, onKey }: AnnotationTextFieldProps) {
  const kx = view.width / canvas.width, ky = view.height / canvas.height;
  const isCallout = e.kind === "callout";
  const isLabelField = !!e.labelDirection;
  const ui = e.uiScale;
  const color = isLabelField ? "#fafafa" : colorValue(e.color);
  const hintBelow = (e.rect.y + e.rect.height) + 32 * ui <= canvas.height;
  return (
    <div
      class="vexo-annotation-editor"
      style={{
        position: "absolute", left: `${e.rect.x * kx}px`, top: `${e.rect.y * ky}px`, width: `${e.rect.width}px`, height: `${e.rect.height}px`,
        transform: `scale(${kx}, ${ky})`, transformOrigin: "0 0",
      }}
    >
      <textarea
        ref={fieldRef}
        class={isCallout ? "vexo-callout-editor" : isLabelField ? "vexo-label-text-editor" : "vexo-text-editor"}
        aria-label={translate(isCallout ? "Description (optional)" : "Text content")}
        placeholder={translate(isCallout ? "Add a description…" : "Type something…")}
        value={e.text}
        spellcheck={false}
        autocomplete="off"
        autocorrect="off"
        autocapitalize="off"
        maxLength={e.kind === "watermark" ? 512 : isCallout ? 1000 : undefined}
        style={{
          boxSizing: "border-box", width: "100%", height: "100%", resize: "none", overflow: "hidden", margin: 0,
          font: annotationFont(e.fontSize), lineHeight: String(LINE_HEIGHT), tabSize: 8, whiteSpace: "pre-wrap",
          color, background: "transparent", borderRadius: "7px", outline: "none",
          border: `${ui}px solid ${isLabelField ? "#ffffff55" : `${colorValue(e.color)}cc`}`,
          padding: isCallout ? `${calloutPadding(e)}px` : `${5 * ui}px ${8 * ui}px`,
        }}
        onCompositionStart={(event) => ((event.currentTarget as HTMLTextAreaElement).dataset.composing = "true")}
        onCompositionEnd={(event) => ((event.currentTarget as HTMLTextAreaElement).dataset.composing = "false")}
        onPointerDown={(event) => {
          event.stopPropagation();
          onPress(event);
        }}
        onPointerMove={onMove}
        onPointerUp={onRelease}
        onInput={(event) => {
          const field = event.currentTarget as HTMLTextAreaElement;
          if (!onText(field.value)) field.value = e.text;
        }}
        onKeyDown={(event) => {
          event.stopPropagation();
          const action = isComposing(event) ? null : fieldKeyAction(event, escapeCancels, isCallout);
          if (action) event.preventDefault();
          onKey(action);
        }}
      />
      {!isCallout && (
        <div
          class="vexo-annotation-editor-hint"
          style={{
            position: "absolute", left: 0, whiteSpace: "nowrap", pointerEvents: "none", font: `500 ${11 * ui}px sans-serif`,
            color: "#fff", background: "rgba(0,0,0,0.72)", borderRadius: `${5 * ui}px`, padding: `${3 * ui}px ${6 * ui}px`,
            ...(hintBelow ? { top: `calc(100% + ${4 * ui}px)` } : { bottom: `calc(100% + ${4 * ui}px)` }),
          }}
        >
          {translate("Shift + Enter: new line · Enter: finish text · Esc: cancel edit")}
        </div>
      )}
    </div>
  );
}
