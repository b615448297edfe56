// The library's QR Favorites section: search, the saved codes, and the selected one's card.
import { useEffect, useLayoutEffect, useState } from "preact/hooks";
import { events, ipc, resourceUrl } from "../../ipc";
import { translate } from "../../i18n";
import { Icon } from "../../components/VexoIcons";
import { QrDetailsCard, type QrCardAction } from "../qr/QrDetailsCard";
import { codeFromSavedText } from "../qr/qr-model";
import { useRecordSelection } from "../text/RecordSelection";
import { useSearchedRecords } from "../text/useSearchedRecords";
import type { SectionServices } from "./model";
import { listen } from "../../components/listen";

function shortTime(ms: number): string {
  return new Date(ms).toLocaleString(undefined, { month: "short", day: "numeric", hour: "2-digit", minute: "2-digit" });
}

export function QrFavoritesView(_services: SectionServices) {
  const [query, setQuery] = useState("");
  const [failedQuery, setFailedQuery] = useState<string | null>(null);
  const [selected, setSelected] = useState<string | null>(null);
  const [reloads, setReloads] = useState(0);

  useEffect(() => {
    let unlisten: (() => void) | null = null;
    let gone = false;
    events
      .libraryChanged(() => setReloads((n) => n + 1))
      .then((stop) => (gone ? stop() : (unlisten = stop)))
      .catch(() => undefined);
    return () => {
      gone = true;
      unlisten?.();
    };
  }, []);

  const { records, setRecords, loading } = useSearchedRecords(query, reloads, (text) => ipc.listQrFavorites(text), {
    onListed: (items) => {
      setFailedQuery(null);
      setSelected((id) => (id && items.some((item) => item.id === id) ? id : items[0]?.id ?? null));
    },
    onFailed: setFailedQuery,
  });

  const shown = records && records.query === query ? records.items : [];
  const selection = useRecordSelection({
    query,
    shownIds: shown.map((record) => record.id),
    loading,
    disabled: false,
    onTrashed: (ids) => {
      setRecords((r) => (r ? { ...r, items: r.items.filter((item) => !ids.includes(item.id)) } : r));
      setReloads((n) => n + 1);
    },
  });
  // Swapped as the page is drawn, so a key pressed in the frame a state shows acts on that state.
  useLayoutEffect(() => {
    return listen(window, { keydown: selection.onKeyDown });
  });
  const item = shown.find((record) => record.id === selected) ?? null;
  const empty =
    failedQuery === query ? (
      <div role="alert">{translate("Could not load QR Favorites.")}</div>
    ) : loading ? (
      <div>{translate("Loading…")}</div>
    ) : query.trim() ? (
      <div>{translate("No QR favorites match this search.")}</div>
    ) : (
      <div>{translate("Save a QR code to find and reuse it here.")}</div>
    );

  const act = (id: string) => async (action: QrCardAction) => {
    await ipc.qrFavoriteAction(id, action);
    if (action === "remove") setReloads((n) => n + 1);
  };

  return (
    <div class="library-content qr-favorites records-section" data-section="qr">
      <div class="qr-favorites__toolbar records-section__toolbar">
        <label class="qr-favorites__search records-section__search">
          <Icon name="qrcode" size={15} />
          <input
            type="search"
            placeholder={translate("Search QR Favorites")}
            aria-label={translate("Search QR Favorites")}
            value={query}
            disabled={selection.busy}
            onInput={(event) => setQuery((event.target as HTMLInputElement).value)}
          />
        </label>
        {selection.controls}
      </div>
      <div class="qr-favorites__list records-section__list" role="list">
        {shown.map((record) =>
          selection.active ? (
            <label key={record.id} class="qr-favorites__row records-section__row records-section__row--check" data-record-id={record.id}>
              {selection.checkbox(record.id)}
              <span class="qr-favorites__text records-section__text">{record.qrText}</span>
              <time title={new Date(record.createdAt).toLocaleString()}>{shortTime(record.createdAt)}</time>
            </label>
          ) : (
          <button
            type="button"
            key={record.id}
            class="qr-favorites__row records-section__row"
            data-record-id={record.id}
            aria-current={record.id === selected ? "true" : undefined}
            onClick={() => setSelected(record.id)}
          >
            <span class="qr-favorites__text records-section__text">{record.qrText}</span>
            <time title={new Date(record.createdAt).toLocaleString()}>{shortTime(record.createdAt)}</time>
          </button>
          ),
        )}
      </div>
      <div class="qr-favorites__detail records-section__detail">
        {item && item.qrText ? (
          <QrDetailsCard
            key={item.id}
            code={codeFromSavedText(item.qrText)}
            saved
            disabled={selection.active}
            meta={shortTime(item.createdAt)}
            preview={
              <div class="qr-favorites__preview">
                <img src={resourceUrl("media", [item.id])} alt={translate("QR Source Image")} style={{ maxWidth: "160px", maxHeight: "240px" }} />
              </div>
            }
            onAction={act(item.id)}
          />
        ) : (
          <div class="qr-favorites__empty records-section__empty">
            <Icon name="qrcode" size={28} />
            {empty}
          </div>
        )}
      </div>
    </div>
  );
}
