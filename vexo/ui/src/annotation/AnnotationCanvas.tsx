// The annotation canvas: holds the marks of one document, creates them with the ten tools
// (./tools, one object each), selects, moves, resizes and edits them in place, and keeps the undo
// history. Its state and the steps on it live in ./canvas-session; this view keeps the canvas
// element, the text field and the props, and hands events to the session.
import { useEffect, useLayoutEffect, useReducer, useRef } from "preact/hooks";
import { CanvasSession, type AnnotationCanvasProps } from "./canvas-session";
import { backedArea } from "./canvas-paint";
import { holdsPointer } from "./tools/phases";
import { AnnotationTextField } from "./AnnotationTextField";
import { LabelDots } from "./LabelDots";
import { listen } from "../components/listen";

export type { AnnotationCanvasApi, AnnotationCanvasProps, TextDraft } from "./canvas-session";
export type { ExportResult } from "./flatten";
export { domMeasurer } from "./text-editing";
export { calloutBadge } from "./marks";
export { nextCalloutNumber } from "./callouts";

export function AnnotationCanvas(props: AnnotationCanvasProps) {
  const [, rerender] = useReducer((n: number) => n + 1, 0);
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const upperRef = useRef<HTMLCanvasElement>(null);
  const viewRef = useRef<HTMLDivElement>(null);
  const fieldRef = useRef<HTMLTextAreaElement>(null);
  const propsRef = useRef(props);
  propsRef.current = props;
  const sessionRef = useRef<CanvasSession | null>(null);
  sessionRef.current ??= new CanvasSession({
    props: () => propsRef.current,
    canvas: () => canvasRef.current,
    upper: () => upperRef.current,
    view: () => viewRef.current,
    field: () => fieldRef.current,
    rerender: () => rerender(0),
  });
  const s = sessionRef.current;
  const canvasSize = s.canvasSize, viewSize = s.viewSize;

  if (props.apiRef) {
    if (typeof props.apiRef === "function") props.apiRef(s.api);
    else props.apiRef.current = s.api;
  }
  if (props.documentRevision !== s.loadedRevision) s.loadRevision();

  // Layout effects: a tool change must close the editor before the next input event, not after
  // the next paint, or a press right after a tool key would lose the editor it opens.
  const previousTool = useRef(props.tool);
  useLayoutEffect(() => {
    if (previousTool.current === props.tool) return;
    s.chooseTool(previousTool.current, props.toolChosenAt);
    previousTool.current = props.tool;
    s.finish = s.firstFinish = null;
    const keepWatermark = props.tool === "watermark" && s.editing?.kind === "watermark";
    if ((props.commitTextOnToolChange ?? true) && s.editing && !keepWatermark) s.commitEditing();
    s.brush = null;
    // The hover cursor of the old tool would stay until the pointer moves.
    if (canvasRef.current && !s.blocked()) canvasRef.current.style.cursor = props.tool === "mosaic" ? "crosshair" : "";
    s.paint();
  }, [props.tool]);

  useLayoutEffect(() => {
    if (props.selectedMarkId === undefined) return;
    const id = props.selectedMarkId !== null && s.marks().some((m) => m.id === props.selectedMarkId) ? props.selectedMarkId : null;
    if (id !== s.selectedId) {
      s.selectedId = id;
      s.report();
    }
  }, [props.selectedMarkId]);

  useLayoutEffect(() => {
    if (canvasRef.current) canvasRef.current.style.cursor = props.interactionDisabled ? "progress" : props.tool === "mosaic" ? "crosshair" : "";
    if (!props.interactionDisabled) return;
    s.band = null;
    s.setGesture(null);
    s.draft = null;
    s.brush = null;
    s.live = null;
    s.paint();
  }, [props.interactionDisabled]);

  useEffect(() => {
    const image = props.image;
    if (image instanceof HTMLCanvasElement || image.complete) s.paint();
    return listen<EventTarget>(image, { load: () => s.paint() });
  }, [props.image]);

  // A newly opened editor takes the keyboard at once.
  const focusedEditor = useRef<number | null>(null);
  useLayoutEffect(() => {
    s.paint();
    const id = s.editing?.id ?? null;
    if (id !== focusedEditor.current) {
      focusedEditor.current = id;
      if (id !== null) fieldRef.current?.focus();
      // A closed field hands the keyboard back to the canvas rather than to the page body.
      else if (!document.activeElement || document.activeElement === document.body) canvasRef.current?.focus();
    }
  });

  useEffect(() => {
    s.report();
  }, []);

  const e = s.editing;
  const backed = backedArea(viewSize, props.visibleViewport, typeof window !== "undefined" ? window.devicePixelRatio || 1 : 1);
  return (
    // Double-clicks are taken here: the second click of one may land on the field the first opened.
    <div ref={viewRef} class="vexo-annotation-canvas" style={{ position: "relative", width: `${viewSize.width}px`, height: `${viewSize.height}px` }} onDblClick={(event) => s.doubleClick(event)}>
      <canvas
        ref={canvasRef}
        tabIndex={-1}
        data-annotation-canvas=""
        style={{
          position: "absolute", left: `${backed.x}px`, top: `${backed.y}px`, width: `${backed.width}px`, height: `${backed.height}px`,
          touchAction: "none", outline: "none",
        }}
        onPointerDown={(event) => s.pointerDown(event)}
        onPointerMove={(event) => s.pointerMove(event)}
        onPointerUp={(event) => s.pointerUp(event)}
        onPointerCancel={() => s.pointerCancel()}
        onLostPointerCapture={() => {
          if (holdsPointer(s.phase)) s.pointerCancel();
        }}
        onPointerLeave={() => s.pointerLeave(holdsPointer(s.phase))}
      />
      {/* The draft and the chrome, over the picture and the committed marks. */}
      <canvas
        ref={upperRef}
        aria-hidden="true"
        data-annotation-upper=""
        // Placed and sized by each frame to what it draws.
        style={{ position: "absolute", left: 0, top: 0, width: 0, height: 0, pointerEvents: "none" }}
      />
      <LabelDots marks={s.marks()} editedId={e ? e.id : null} canvas={canvasSize} view={viewSize} tol={s.tol()} onFlip={(label) => s.flipLabel(label)} />
      {e && (
        <AnnotationTextField
          editing={e}
          canvas={canvasSize}
          view={viewSize}
          fieldRef={fieldRef}
          escapeCancels={props.textEscapeCancelsEdit ?? true}
          onPress={(event) => s.bandPress(event)}
          onMove={(event) => s.bandMove(event)}
          onRelease={(event) => s.bandRelease(event)}
          onText={(value) => s.typeText(value)}
          onKey={(action) => s.fieldKey(action)}
        />
      )}
    </div>
  );
}
