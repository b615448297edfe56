// The framework shows a window once its page has drawn. A page whose first render is not yet its
// first real state (its data still read, its pictures still decoded) holds that moment until it is,
// so its window never appears blank; the framework shows a page that never lets go all the same.
let release: (() => void) | undefined;

// At start-up, before the page has finished loading.
export function holdFirstFrame(): void {
  const bridge = typeof window === "undefined" ? undefined : window.__VEXO__;
  if (!bridge?.holdFirstFrame || release) return;
  bridge.holdFirstFrame(new Promise<void>((resolve) => (release = resolve)));
}

// The page now draws its first real state; later calls do nothing.
export function firstStateDrawn(): void {
  release?.();
  release = undefined;
}
