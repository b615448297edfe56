// Listeners added together are removed together: `listen` adds each handler of a map to one
// target and returns the one cleanup that removes them all, with the same capture flag.
type EventMapOf<T> =
  T extends Window ? WindowEventMap
  : T extends Document ? DocumentEventMap
  : T extends HTMLVideoElement ? HTMLVideoElementEventMap
  : T extends HTMLMediaElement ? HTMLMediaElementEventMap
  : T extends HTMLElement ? HTMLElementEventMap
  : T extends MediaQueryList ? MediaQueryListEventMap
  : T extends AbortSignal ? AbortSignalEventMap
  : Record<string, Event>;

export type Handlers<T> = { [K in keyof EventMapOf<T>]?: (event: EventMapOf<T>[K]) => void };

export function listen<T extends EventTarget>(target: T, handlers: Handlers<T>, options?: boolean | AddEventListenerOptions): () => void {
  const entries = Object.entries(handlers as Record<string, EventListener | undefined>).filter((entry): entry is [string, EventListener] => !!entry[1]);
  for (const [name, handler] of entries) target.addEventListener(name, handler, options);
  return () => {
    for (const [name, handler] of entries) target.removeEventListener(name, handler, options);
  };
}
