// One lock per view for work that must not overlap (a save, a copy, a scan): `acquire` is false
// while another holder has it, so a second press of the same key does nothing.
import { useMemo } from "preact/hooks";

export interface InteractionLock {
  readonly locked: boolean;
  acquire(): boolean;
  release(): void;
}

export function createInteractionLock(): InteractionLock {
  let held = false;
  return {
    get locked() {
      return held;
    },
    acquire() {
      if (held) return false;
      held = true;
      return true;
    },
    release() {
      held = false;
    },
  };
}

export function useInteractionLock(): InteractionLock {
  return useMemo(createInteractionLock, []);
}
