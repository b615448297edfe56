// The library's Text History section: every picture with recognised text, searchable, with the
// chosen one's text to copy, correct, restore, recognise again or move to the trash.
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { events, ipc, type AssetDto, type PreparedOcrRequest } from "../../ipc";
import { formatText, translate } from "../../i18n";
import { Icon } from "../../components/VexoIcons";
import { keepingKeys, ModalFrame } from "../../components/ModalFrame";
import { useSearchedRecords } from "../text/useSearchedRecords";
import { isComposing } from "../../components/text-composition";
import { imageSizeLine } from "../../components/ocr-image";
import { isBlank, TextReader } from "../text/TextReader";
import { useRecordSelection } from "../text/RecordSelection";
import {
  fullTime,
  shortTime,
  TextHistoryEditActions,
  TextHistoryEditor,
  TextHistoryEmpty,
  TextHistoryFeedback,
  TextHistoryLoadFailed,
  TextHistoryRecordActions,
  TextHistoryRow,
} from "./text-history-parts";
import type { SectionServices } from "./model";
import { useTextHistoryKeys } from "./useTextHistoryKeys";

const MAX_TEXT = 1_048_576;

// Failures of a recognition that are worth saying as they are; any other says it could not.
const RECOGNITION_SENTENCES = new Set([
  "The image or text record changed. Try again.",
  "The OCR engine changed. Try again.",
  "Another image is being recognized. Try again shortly.",
  "Can't read this file.",
  "The OCR image exceeds the size limit.",
]);
export function recognitionFailureText(error: unknown): string {
  return typeof error === "string" && RECOGNITION_SENTENCES.has(error) ? error : "Couldn't recognize this text again.";
}

const revisionOf = (record: AssetDto) => record.ocrRevision ?? null;

interface Edit {
  id: string;
  record: AssetDto;
  draft: string;
}

interface Recognition {
  recordId: string;
  requestId: string | null;
  expectedRevision: string | null;
  running: boolean;
}

interface Consent {
  prepared: PreparedOcrRequest;
  replaceCorrection: boolean;
}

function ConsentDialog({ consent, onCancel, onConfirm }: { consent: Consent; onCancel(): void; onConfirm(): void }) {
  const ref = useRef<HTMLDivElement>(null);
  const cancel = useRef<HTMLButtonElement>(null);
  useLayoutEffect(() => cancel.current?.focus(), []);
  const profile = consent.prepared.profile ?? null;
  return (
    <ModalFrame
      backdropClass="text-dialog-backdrop"
      className="text-consent"
      labelledBy="text-consent-title"
      dialogRef={ref}
      onKeyDown={keepingKeys(onCancel, (event) => !isComposing(event))}
    >
      <h2 id="text-consent-title">{translate(profile ? "Send image for remote OCR?" : "Replace corrected text?")}</h2>
      {profile ? (
        <>
          <p>{translate("Vexo will send this record's source image.")}</p>
          <dl class="text-consent__details">
            <dt>{translate("Profile")}</dt>
            <dd>{profile.name}</dd>
            <dt>{translate("Destination")}</dt>
            <dd title={profile.origin}>{profile.origin}</dd>
            <dt>{translate("Model")}</dt>
            <dd>{profile.model}</dd>
            <dt>{translate("Image")}</dt>
            <dd>{imageSizeLine(consent.prepared)}</dd>
          </dl>
        </>
      ) : null}
      {consent.replaceCorrection ? <p>{translate("If new text is found, it will replace your corrected text.")}</p> : null}
      <div class="text-consent__actions">
        <button ref={cancel} type="button" class="vexo-button vexo-button--secondary" onClick={onCancel}>
          {translate("Cancel")}
        </button>
        <button type="button" class="vexo-button vexo-button--primary" onClick={onConfirm}>
          {profile ? formatText("Send to %@", profile.name) : translate("Recognize Again")}
        </button>
      </div>
    </ModalFrame>
  );
}

export function TextHistoryView({ setNavigationLocked, showNotice }: SectionServices) {
  const [search, setSearch] = useState("");
  const [loadFailed, setLoadFailed] = useState(false);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [edit, setEdit] = useState<Edit | null>(null);
  const [saving, setSaving] = useState(false);
  const [saveFailed, setSaveFailed] = useState(false);
  const [trashing, setTrashing] = useState(false);
  const [trashFailed, setTrashFailed] = useState(false);
  const [recognition, setRecognition] = useState<Recognition | null>(null);
  const [consent, setConsent] = useState<Consent | null>(null);
  const [feedback, setFeedback] = useState<{ text: string; isError: boolean } | null>(null);
  const [reloads, setReloads] = useState(0);
  const alive = useRef(true);
  // The recognition in progress, for callbacks that outlive the render that started them.
  const current = useRef<Recognition | null>(null);
  const editRef = useRef<Edit | null>(null);
  editRef.current = edit;
  const { records, setRecords, loading } = useSearchedRecords(search, reloads, (query) => ipc.listOcrRecords(query), {
    onStart: () => setLoadFailed(false),
    onListed: (items) => setSelectedId((id) => (editRef.current || (id && items.some((item) => item.id === id)) ? id : items[0]?.id ?? null)),
    onFailed: () => setLoadFailed(true),
  });
  const searchField = useRef<HTMLInputElement>(null);
  const againButton = useRef<HTMLButtonElement>(null);
  const textArea = useRef<HTMLTextAreaElement>(null);

  const reload = () => setReloads((n) => n + 1);
  const setRequest = (next: Recognition | null) => {
    current.current = next;
    setRecognition(next);
  };

  const shown = records && records.query === search ? records.items : [];
  const working = edit !== null || saving || trashing || recognition !== null;

  const selection = useRecordSelection({
    query: search,
    shownIds: shown.map((record) => record.id),
    loading,
    disabled: working,
    onTrashed: (ids) => {
      setRecords((r) => (r ? { ...r, items: r.items.filter((item) => !ids.includes(item.id)) } : r));
      reload();
    },
  });

  useEffect(() => {
    let unlisten: (() => void) | null = null;
    events
      .libraryChanged(() => reload())
      .then((stop) => (alive.current ? (unlisten = stop) : stop()))
      .catch(() => undefined);
    return () => {
      alive.current = false;
      unlisten?.();
      // Leaving the section drops a prepared request and frees the navigation.
      const request = current.current;
      current.current = null;
      if (request?.requestId) ipc.cancelOcrHistoryRequest(request.requestId).catch(() => undefined);
      setNavigationLocked(false);
    };
  }, []);

  useEffect(() => setNavigationLocked(working), [working]);


  const selected = edit?.record ?? shown.find((record) => record.id === selectedId) ?? null;
  const inQuery = selected !== null && shown.some((record) => record.id === selected.id);

  useTextHistoryKeys(searchField, working, selection);

  const replaceRecord = (item: AssetDto) =>
    setRecords((r) => (r ? { ...r, items: r.items.map((record) => (record.id === item.id ? item : record)) } : r));

  const choose = (id: string) => {
    setSelectedId(id);
    setTrashFailed(false);
    setFeedback(null);
  };

  const startEdit = () => {
    if (!selected || working || typeof selected.ocrText !== "string") return;
    setSaveFailed(false);
    setEdit({ id: selected.id, record: selected, draft: selected.ocrText });
  };
  useLayoutEffect(() => {
    if (edit) textArea.current?.focus();
  }, [edit?.id]);

  const sendText = async (record: AssetDto, expectedText: string, replacement: string | null) => {
    setSaving(true);
    setSaveFailed(false);
    try {
      const item = await ipc.updateOcrHistoryText(record.id, expectedText, replacement, revisionOf(record));
      if (!alive.current) return;
      replaceRecord(item);
      setEdit(null);
    } catch {
      if (alive.current) setSaveFailed(true);
    } finally {
      if (alive.current) setSaving(false);
    }
  };
  const save = () => {
    if (!edit || saving || trashing || recognition || isBlank(edit.draft)) return;
    const base = edit.record;
    if (typeof base.ocrText !== "string" || selected?.id !== base.id) return;
    void sendText(base, base.ocrText, edit.draft);
  };
  const restore = () => {
    if (!selected || working || typeof selected.ocrText !== "string") return;
    void sendText(selected, selected.ocrText, null);
  };

  const trash = async () => {
    if (!selected || working) return;
    const id = selected.id;
    setTrashing(true);
    setTrashFailed(false);
    try {
      await ipc.moveToTrash(id);
      if (!alive.current) return;
      setRecords((r) => (r ? { ...r, items: r.items.filter((item) => item.id !== id) } : r));
      reload();
      showNotice(translate("Moved to Trash"));
    } catch {
      if (alive.current) setTrashFailed(true);
    } finally {
      if (alive.current) setTrashing(false);
    }
  };

  const endRecognition = (request: Recognition) => {
    if (current.current !== request) return false;
    setRequest(null);
    setConsent(null);
    return true;
  };

  const run = async (request: Recognition, prepared: PreparedOcrRequest, replaceCorrection: boolean) => {
    if (current.current !== request || request.running || !request.requestId) return;
    const running = { ...request, running: true };
    setRequest(running);
    setConsent(null);
    try {
      const item = await ipc.recognizeOcrHistoryRequest(running.requestId!, !!prepared.profile, replaceCorrection);
      if (!alive.current || current.current !== running) return;
      if (item === null) {
        setFeedback({ text: "No text found. The saved text was kept.", isError: false });
      } else {
        setRecords((r) =>
          r ? { ...r, items: r.items.map((record) => (record.id === item.id && revisionOf(record) === running.expectedRevision ? item : record)) } : r,
        );
        showNotice(translate("New text saved."));
      }
    } catch (error) {
      if (!alive.current || current.current !== running) return;
      setFeedback({ text: recognitionFailureText(error), isError: true });
    }
    reload();
    endRecognition(running);
  };

  const recognizeAgain = async () => {
    if (!selected || working) return;
    const record = selected;
    const request: Recognition = { recordId: record.id, requestId: null, expectedRevision: revisionOf(record), running: false };
    setRequest(request);
    setTrashFailed(false);
    setFeedback(null);
    let prepared: PreparedOcrRequest;
    try {
      prepared = await ipc.prepareOcrHistoryRequest(record.id, request.expectedRevision);
    } catch (error) {
      if (alive.current && current.current === request) {
        setFeedback({ text: recognitionFailureText(error), isError: true });
        endRecognition(request);
      }
      return;
    }
    if (!alive.current || current.current !== request) {
      ipc.cancelOcrHistoryRequest(prepared.requestId).catch(() => undefined);
      return;
    }
    const kept = { ...request, requestId: prepared.requestId };
    setRequest(kept);
    const replaceCorrection = typeof record.ocrOriginalText === "string";
    if (prepared.profile || replaceCorrection) setConsent({ prepared, replaceCorrection });
    else void run(kept, prepared, false);
  };

  const cancelConsent = () => {
    const request = current.current;
    if (!request || request.running) return;
    endRecognition(request);
    if (request.requestId) ipc.cancelOcrHistoryRequest(request.requestId).catch(() => undefined);
    requestAnimationFrame(() => againButton.current?.focus());
  };

  const actionsOff = working || selection.active;
  const detail = () => {
    if (loadFailed && !edit) return <TextHistoryLoadFailed onRetry={reload} />;
    if (!selected) return <TextHistoryEmpty loading={loading} searching={search.trim() !== ""} />;
    const editing = edit !== null;
    const actions = editing ? (
      <TextHistoryEditActions saving={saving} blank={isBlank(edit.draft)} onCancel={() => setEdit(null)} onSave={save} />
    ) : (
      <TextHistoryRecordActions
        off={actionsOff}
        recordOff={loading || !inQuery}
        canRestore={typeof selected.ocrOriginalText === "string"}
        againButton={againButton}
        onEdit={startEdit}
        onRestore={restore}
        onAgain={() => void recognizeAgain()}
        onTrash={() => void trash()}
      />
    );
    const lines = (
      <TextHistoryFeedback loadFailed={loadFailed} saveFailed={saveFailed} recognizing={!!recognition && !consent} feedback={feedback} trashFailed={trashFailed} />
    );
    return (
      <TextReader
        key={selected.id}
        text={selected.ocrText ?? ""}
        imageId={selected.id}
        heading={
          <time class="text-reader__caption" dateTime={new Date(selected.createdAt).toISOString()} title={fullTime(selected.createdAt)}>
            {shortTime(selected.createdAt)}
          </time>
        }
        actions={actions}
        actionsDisabled={actionsOff}
        feedback={lines}
        editor={
          editing ? (
            <TextHistoryEditor
              textArea={textArea}
              draft={edit.draft}
              maxLength={MAX_TEXT}
              onDraft={(draft) => setEdit((e) => (e ? { ...e, draft } : e))}
              onEscape={() => !saving && setEdit(null)}
            />
          ) : undefined
        }
      />
    );
  };

  return (
    <div class="library-content records-section" data-section="text" aria-label={translate("Text History")} role="region">
      <div class="records-section__toolbar">
        <label class={"records-section__search" + (selection.active ? " is-selecting" : "")}>
          <Icon name="magnifyingglass" size={15} />
          <input
            ref={searchField}
            type="search"
            placeholder={translate("Search recognized text")}
            aria-label={translate("Search recognized text")}
            value={search}
            disabled={working || selection.busy}
            onInput={(event) => {
              setSearch((event.target as HTMLInputElement).value);
              setFeedback(null);
              setTrashFailed(false);
            }}
          />
        </label>
        {selection.controls}
      </div>
      <div class="records-section__list" role="list" aria-label={translate("Text History")}>
        {shown.map((record) => (
          <TextHistoryRow
            key={record.id}
            record={record}
            selecting={selection.active}
            checkbox={() => selection.checkbox(record.id)}
            current={record.id === selected?.id}
            disabled={working}
            onChoose={() => choose(record.id)}
          />
        ))}
      </div>
      <div class="records-section__detail">{detail()}</div>
      {consent && recognition && !recognition.running ? (
        <ConsentDialog consent={consent} onCancel={cancelConsent} onConfirm={() => void run(recognition, consent.prepared, consent.replaceCorrection)} />
      ) : null}
    </div>
  );
}
