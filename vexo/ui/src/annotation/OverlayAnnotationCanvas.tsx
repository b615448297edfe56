// The annotation canvas in the capture overlay's canvas slot: laid over the selection, drawing the
// frozen image's part under it, and exporting at the frozen image's own resolution.
import { useLayoutEffect } from "preact/hooks";
import { AnnotationCanvas } from "./AnnotationCanvas";
import type { CanvasSlotProps } from "./canvas-slot";

export function OverlayAnnotationCanvas(props: CanvasSlotProps) {
  const { selection, annotation } = props;
  useLayoutEffect(() => {
    props.register({
      exportResult: async () => {
        const result = await annotation?.apiRef.current?.exportResult(null);
        return result ? { png: result.png, document: result.document, cropPixels: null } : null;
      },
      exportRows: async () => {
        const result = await annotation?.apiRef.current?.exportRows(null);
        return result ? { rows: result.rows, document: result.document } : null;
      },
    });
    return () => props.register(null);
  }, [annotation?.apiRef]);
  return (
    <div
      class="vexo-overlay__canvas"
      style={{
        position: "absolute", left: `${selection.x}px`, top: `${selection.y}px`, width: `${selection.width}px`, height: `${selection.height}px`,
        visibility: props.interactive || props.busy ? "visible" : "hidden", pointerEvents: props.interactive ? "auto" : "none",
      }}
      onPointerDown={(event) => event.stopPropagation()}
      onDblClick={(event) => event.stopPropagation()}
    >
      <AnnotationCanvas
        // A new selection is a new canvas: its units are the selection's.
        key={`${selection.x},${selection.y},${selection.width},${selection.height}`}
        image={props.image}
        region={selection}
        displaySize={props.displaySize}
        tool={annotation?.tool ?? "select"}
        toolChosenAt={annotation?.toolChosenAt}
        appearance={annotation?.appearance}
        mosaicShape={annotation?.appearance.mosaicShape}
        calloutNumber={annotation?.calloutNumber}
        interactionDisabled={!props.interactive || props.busy || props.interactionLock.locked}
        apiRef={annotation?.apiRef}
        onSelectionInfo={annotation?.onSelectionInfo}
        onDocumentChange={annotation?.onDocumentChange}
        onHistoryChange={annotation?.onHistoryChange}
        onError={props.onError}
        onFinishOnBlankDoubleClick={props.onFinishOnBlankDoubleClick}
      />
    </div>
  );
}
