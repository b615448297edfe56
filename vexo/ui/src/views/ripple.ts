// The click ripples' timing: which ripples are kept, and the size and opacity of a ripple's ring
// and dot at a given age. Pure, so the page and its tests share one reading.

export interface Ripple {
  id: number;
  x: number;
  y: number;
  start: number;  // ms
}

export const RIPPLE_COLOUR = "rgb(216, 35, 50)";
export const RIPPLE_LIFETIME = 460;
export const RIPPLE_LIMIT = 9;
export const RIPPLE_FRAME = 50;

export function addRipple(ripples: readonly Ripple[], ripple: Ripple): Ripple[] {
  return [...ripples, ripple].slice(-RIPPLE_LIMIT);
}

const ease = (t: number) => 1 - (1 - Math.min(t / 0.68, 1)) ** 3;

function opacity(t: number): number {
  if (t >= 1) return 0;
  if (t < 0.12) return (0.78 * t) / 0.12;
  if (t <= 0.68) return 0.78;
  return 0.78 * 0.82 * (1 - (t - 0.68) / 0.32);
}

export interface Circle {
  diameter: number;
  opacity: number;
}

// The ring (460 ms) and the dot (240 ms) of a ripple `age` ms old; none once it is gone.
export function rippleCircles(age: number): { ring: Circle; dot: Circle } | null {
  if (age < 0 || age >= RIPPLE_LIFETIME) return null;
  const ringT = age / 460, dotT = Math.min(age / 240, 1);
  return {
    ring: { diameter: 32 * (0.55 + 0.45 * ease(ringT)), opacity: opacity(ringT) },
    dot: { diameter: 4 * (0.8 + 0.2 * ease(dotT)), opacity: opacity(dotT) },
  };
}
