// Keys that act on the marks (Enter, undo, Delete) apply after every press and release made
// before them. The web engine hands a key on at once but holds pointer events back while the page
// is busy drawing, so a key can arrive ahead of strokes made before it. The core queues in
// `window.__vexoPressCounts`, ahead of each key, the presses and releases the window had before
// it. The page counts those it has handled and runs the key once it has seen as many.
const PRESS_COUNTS = "__vexoPressCounts";
// Should the presses stop coming before the count is reached (the page's process was reloaded
// meanwhile), the keys still apply this long after the last pointer event.
const LIMIT_MS = 1000;
const BUTTONS = 1 | 2 | 4 | 8 | 16;

interface Waiting {
  needed: number;
  run: () => void;
}

export class PressOrder {
  private seen = 0;
  private buttons = 0;
  private readonly waiting: Waiting[] = [];
  private timer: ReturnType<typeof setTimeout> | null = null;

  // A pointer event in its capture phase, before the page's own handlers. A down or an up is one
  // press or release (also a release whose press was made on the frozen cover); a second button
  // going down or up while one is held shows as a move, whose buttons then differ.
  pointerEvent(event: { type: string; buttons: number }): void {
    this.flush();
    if (event.type === "pointerdown" || event.type === "pointerup") this.seen++;
    else
      for (let changed = (event.buttons ^ this.buttons) & BUTTONS; changed; changed >>= 1) this.seen += changed & 1;
    this.buttons = event.buttons & BUTTONS;
    if (this.waiting.length > 0) this.arm();
  }

  // After the page's handlers took the pointer event.
  handled(): void {
    this.flush();
  }

  // Runs `run` now, or once the `needed` presses and releases made before its key are handled.
  afterEarlierPresses(run: () => void, needed: unknown): void {
    if (typeof needed !== "number" || !Number.isFinite(needed) || (this.waiting.length === 0 && needed <= this.seen)) return run();
    this.waiting.push({ needed, run });
    this.arm();
  }

  get pending(): boolean {
    return this.waiting.length > 0;
  }

  private arm(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = null;
      for (const entry of this.waiting) this.seen = Math.max(this.seen, entry.needed);
      this.flush();
    }, LIMIT_MS);
  }

  private flush(): void {
    while (this.waiting.length > 0 && this.waiting[0].needed <= this.seen) this.waiting.shift()!.run();
    if (this.waiting.length === 0 && this.timer !== null) {
      clearTimeout(this.timer);
      this.timer = null;
    }
  }
}

// The page's order, counting from the moment the overlay's code loads (before its view mounts).
export const pressOrder = new PressOrder();

// What the key being handled needs, taken in the capture phase before any other listener (keys
// are never dropped: one count per key the window had); none for a key the page made itself.
let keyNeeds: unknown;

if (typeof window !== "undefined") {
  for (const type of ["pointerdown", "pointermove", "pointerup"] as const) {
    window.addEventListener(type, (event) => {
      pressOrder.pointerEvent(event);
      // A handler may stop the event before it bubbles back up here.
      if (pressOrder.pending) setTimeout(() => pressOrder.handled(), 0);
    }, true);
    window.addEventListener(type, () => pressOrder.handled());
  }
  window.addEventListener("keydown", (event) => {
    const counts = (window as unknown as Record<string, unknown>)[PRESS_COUNTS];
    keyNeeds = event.isTrusted && Array.isArray(counts) ? counts.shift() : undefined;
  }, true);
}

// For the key being handled now.
export function afterEarlierPresses(run: () => void): void {
  pressOrder.afterEarlierPresses(run, keyNeeds);
}
