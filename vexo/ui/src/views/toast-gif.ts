// The toast's live GIF conversion state for one item: the core's events, and the state the core
// already holds when the card appears (an event heard first wins over that late answer).
import { useEffect } from "preact/hooks";
import { events, ipc, type GifConversionState } from "../ipc";

export function useGifConversion(item: string | null, setGif: (state: GifConversionState) => void) {
  useEffect(() => {
    if (!item) return;
    let heard = false;
    let live = true;
    const stop = events.gifConversionState((state) => {
      if (state.id !== item) return;
      heard = true;
      setGif(state);
    });
    ipc
      .getGifConversionStates()
      .then((states) => {
        const mine = states.find((state) => state.id === item);
        if (live && !heard && mine) setGif(mine);
      })
      .catch(() => undefined);
    return () => {
      live = false;
      void stop.then((unlisten) => unlisten());
    };
  }, [item]);
}
