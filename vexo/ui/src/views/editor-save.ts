// Saving the screenshot editor's work: over the item (then the window closes) or to a file of the
// user's choice, always against the revision the editor loaded, so a file changed meanwhile is
// never overwritten. One save at a time, under the window's interaction lock.
import { useState } from "preact/hooks";
import { ipc, isStaleEditorError } from "../ipc";
import type { AnnotationCanvasApi } from "../annotation/AnnotationCanvas";
import type { Rect } from "../annotation/geometry";
import type { InteractionLock } from "../components/useInteractionLock";
import type { EditorBaseline } from "./editor-rules";

export const SAVE_FAILED = "Couldn't save the edited image. Try again.";

export interface EditorSaveInput {
  id: string;
  api: { current: AnnotationCanvasApi | null };
  lock: InteractionLock;
  // Whether a save may start (not read-only, no scan running).
  allowed: () => boolean;
  crop: () => Rect | null;
  staleText: string;
  setError: (error: string | null) => void;
  // After a save over the item.
  closeWindow: () => void;
}

export function useEditorSave({ id, api, lock, allowed, crop, staleText, setError, closeWindow }: EditorSaveInput) {
  const [busy, setBusy] = useState(false);
  const [revision, setRevision] = useState<string | null>(null);
  // What was last saved (or loaded): the changes since make the editor dirty.
  const [baseline, setBaseline] = useState<EditorBaseline>({ marks: [], crop: null });

  const save = async (action: "save" | "saveAs") => {
    if (!allowed() || !lock.acquire()) return;
    setBusy(true);
    try {
      setError(null);
      if (!revision) return setError(staleText);
      const result = await api.current?.exportResult(crop());
      if (!result) return setError(SAVE_FAILED);
      let saveToken: string | null = null;
      if (action === "saveAs") {
        saveToken = await ipc.saveFileDialog(`vexo-${id}.png`);
        if (saveToken === null) return;
      }
      const answer = await ipc.updateAsset(id, result.png, result.document, {
        action, revisionSha256: revision, cropPixels: result.cropPixels, saveToken,
      });
      setRevision(answer.revisionSha256);
      if (!answer.actionSucceeded) return setError(SAVE_FAILED);
      if (action === "save") {
        setBaseline({ marks: result.document.marks, crop: result.cropPixels });
        lock.release();
        setBusy(false);
        closeWindow();
      }
    } catch (failure) {
      if (isStaleEditorError(failure)) {
        setRevision(null);
        setError(staleText);
      } else setError(SAVE_FAILED);
    } finally {
      lock.release();
      setBusy(false);
    }
  };

  return { busy, revision, setRevision, baseline, setBaseline, save };
}
