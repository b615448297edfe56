// The page sees the pointer in whole display units, which at a device scale above 1 cover several
// device pixels. The core queues in `window.__vexoDevicePointers`, ahead of each press and release
// of the main button and each move with a button held, where the pointer is in device pixels
// ([kind, x, y]; kind 1 a press, 2 a release, 0 a move). The engine may hold events back behind
// the queue's entries and merge moves, so an event is paired with the first entry of its kind that
// lies in its display unit: the entries before it were of events the page never got or never asked
// about. The queue is there, empty, once the core hands positions at all.
const QUEUE = "__vexoDevicePointers";

type Entry = [number, number, number];

export interface PointerEventLike {
  type?: string;
  button?: number;
  clientX: number;
  clientY: number;
}

const queue = (): unknown => (window as unknown as Record<string, unknown>)[QUEUE];
const isEntry = (v: unknown): v is Entry => Array.isArray(v) && v.length === 3 && v.every((n) => typeof n === "number" && Number.isFinite(n));

// True once the core hands device positions to this page (or a press it carried came in them).
let carriedInDevice = false;
export function noteDevicePress(): void {
  carriedInDevice = true;
}
export const handsDevicePositions = (): boolean => carriedInDevice || Array.isArray(queue());

const KINDS: Record<string, number> = { pointermove: 0, pointerdown: 1, pointerup: 2 };

// Each event's position, once paired (an event is asked about more than once).
const paired = new WeakMap<object, [number, number] | null>();

// The device position of `event` at `scale` device pixels per display unit, taken from the queue;
// null when none lies in the event's unit (a hover move, or a position that has not come).
export function devicePositionOf(event: PointerEventLike, scale: number): [number, number] | null {
  if (paired.has(event)) return paired.get(event)!;
  const q = queue();
  let found: [number, number] | null = null;
  const kind = KINDS[event.type ?? "pointermove"] ?? -1;
  // Only the main button's presses are queued; other events (a double-click) have none.
  const queued = kind === 0 || (kind > 0 && (event.button === undefined || event.button === 0));
  if (Array.isArray(q) && scale > 0 && queued) {
    const near = (e: Entry) => Math.abs(e[1] / scale - event.clientX) < 1 && Math.abs(e[2] / scale - event.clientY) < 1;
    // Within the unit the event names itself first: the engine's unit is the device one's floor.
    const inUnit = (e: Entry) => Math.floor(e[1] / scale + 1e-6) === Math.floor(event.clientX) && Math.floor(e[2] / scale + 1e-6) === Math.floor(event.clientY);
    // A move is one of those before the next press or release, never a later gesture's.
    let end = q.length;
    if (kind === 0) {
      const next = q.findIndex((e) => isEntry(e) && e[0] !== 0);
      if (next >= 0) end = next;
    }
    const candidates = (test: (e: Entry) => boolean) => {
      for (let i = 0; i < end; i++) {
        const e = q[i];
        if (isEntry(e) && e[0] === kind && test(e)) return i;
      }
      return -1;
    };
    let at = candidates(inUnit);
    if (at < 0) at = candidates(near);
    if (at >= 0) {
      const e = q[at] as Entry;
      found = [e[1], e[2]];
      q.splice(0, at + 1);
    }
  }
  if (typeof event === "object" && event !== null) paired.set(event, found);
  return found;
}

// Every event is paired as it comes, before any handler, so none leaves its entry behind for a
// later one to take (a press on a panel the selection never asks about, say).
let pairingScale = 0;
export function setDeviceScale(scale: number): void {
  pairingScale = Number.isFinite(scale) && scale > 0 ? scale : 0;
}

if (typeof window !== "undefined" && typeof window.addEventListener === "function") {
  for (const type of ["pointerdown", "pointermove", "pointerup"] as const) {
    window.addEventListener(type, (event) => {
      if (event.isTrusted && pairingScale > 0) devicePositionOf(event, pairingScale);
    }, true);
  }
}
