// The records a library section lists for its search text: the empty search asks at once, a typed
// one after a short pause so that each keystroke does not; only the answer for the latest search
// applies, and none once the section is gone. A change of `reloads` asks again for the same text.
// Until the search in the field has its answer the records count as loading, from the very render
// that shows the new text: an answer for an older search must not be drawn as this one's.
import { useEffect, useRef, useState } from "preact/hooks";
import type { AssetDto } from "../../ipc";

const SEARCH_DELAY_MS = 150;

export interface Listed {
  query: string;
  items: AssetDto[];
}

export interface SearchHandlers {
  onStart?(): void;
  onListed(items: AssetDto[]): void;
  onFailed(query: string): void;
}

export function useSearchedRecords(query: string, reloads: number, list: (query: string) => Promise<AssetDto[]>, handlers: SearchHandlers) {
  const [records, setRecords] = useState<Listed | null>(null);
  const [loading, setLoading] = useState(true);
  // The search whose answer (records or failure) came last.
  const [answered, setAnswered] = useState<string | null>(null);
  const latest = useRef(0);
  // The text as last drawn: the effect that clears a superseded timer runs after the next paint,
  // which a busy page can delay past the timer.
  const drawn = useRef(query);
  drawn.current = query;

  useEffect(
    () => () => {
      latest.current += 1;
    },
    [],
  );

  useEffect(() => {
    const ticket = ++latest.current;
    setLoading(true);
    handlers.onStart?.();
    const load = () =>
      list(query).then(
        (items) => {
          if (ticket !== latest.current) return;
          setRecords({ query, items });
          setAnswered(query);
          setLoading(false);
          handlers.onListed(items);
        },
        () => {
          if (ticket !== latest.current) return;
          setRecords(null);
          setAnswered(query);
          setLoading(false);
          handlers.onFailed(query);
        },
      );
    if (query === "") {
      void load();
      return;
    }
    const timer = setTimeout(() => {
      if (drawn.current === query) void load();
    }, SEARCH_DELAY_MS);
    return () => clearTimeout(timer);
  }, [query, reloads]);

  return { records, setRecords, loading: loading || answered !== query };
}
