// The video editor's undo history as a small store: the view reads how many steps lie behind and
// ahead, and every change of the edit goes through `change` so a live gesture is one step.
import { createStore } from "../library/store";
import { emptyHistory, recordChange, redo, undo, type History } from "./cuts";
import type { VideoEdit } from "./project";

export interface HistorySize {
  past: number;
  future: number;
}

export function createEditHistory() {
  const store = createStore<HistorySize>({ past: 0, future: 0 });
  let history: History = emptyHistory();
  // The edit before a live gesture (a trim or speed drag), until its final change.
  let beforeGesture: VideoEdit | null = null;
  const publish = () => store.set({ past: history.past.length, future: history.future.length });
  return {
    store,
    get inGesture() {
      return beforeGesture !== null;
    },
    // A live change remembers the edit before the gesture; a final one records the whole gesture.
    change(current: VideoEdit, next: VideoEdit, live: boolean): void {
      if (live) {
        beforeGesture ??= current;
        return;
      }
      const before = beforeGesture ?? current;
      beforeGesture = null;
      history = recordChange(history, before, next);
      publish();
    },
    // Ends a live gesture without a step, answering the edit to go back to.
    cancelGesture(): VideoEdit | null {
      const before = beforeGesture;
      beforeGesture = null;
      return before;
    },
    step(direction: "undo" | "redo", current: VideoEdit): VideoEdit | null {
      const result = (direction === "undo" ? undo : redo)(history, current);
      if (!result) return null;
      history = result.history;
      publish();
      return result.edit;
    },
    reset(): void {
      history = emptyHistory();
      publish();
    },
  };
}

export type EditHistory = ReturnType<typeof createEditHistory>;
