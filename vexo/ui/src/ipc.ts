// The page's bridge to the core: the only module that talks to it. Commands are POSTs to the
// framework's "ipc:" scheme; events arrive through the framework's injected `window.__VEXO__`.
// Page tests replace exactly this seam (the transport and the injected global) with a fake core.

export type Unlisten = () => void;

export interface VexoBridge {
  label: string;
  listen(event: string, handler: (payload: unknown) => void): Unlisten;
  channel(handler: (message: unknown) => void): number;
  holdFirstFrame?(drawn: Promise<void>): void;
}

declare global {
  interface Window {
    __VEXO__?: VexoBridge;
  }
}

export interface InvokeOptions {
  headers?: Record<string, string>;
}

// A raw body (a PNG) travels as the whole request payload; anything else as JSON.
export type InvokeBody = Record<string, unknown> | Uint8Array | ArrayBuffer | Blob;

const COMMAND_ORIGIN = "ipc://localhost/";

function isRaw(body: InvokeBody): body is Uint8Array | ArrayBuffer | Blob {
  return body instanceof Uint8Array || body instanceof ArrayBuffer ||
    (typeof Blob !== "undefined" && body instanceof Blob);
}

function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  try {
    return String(error);
  } catch {
    return "unknown error";
  }
}

// Calls one core command. Resolves with the JSON answer; rejects with the core's error text as a
// plain string (also for a transport failure), so every caller handles one error shape.
export async function invoke<T = unknown>(
  command: string,
  args: InvokeBody = {},
  options: InvokeOptions = {},
): Promise<T> {
  const raw = isRaw(args);
  const headers: Record<string, string> = {
    ...options.headers,
    "Content-Type": raw ? "application/octet-stream" : "application/json",
  };
  let response: Response;
  try {
    response = await fetch(COMMAND_ORIGIN + encodeURIComponent(command), {
      method: "POST",
      headers,
      body: raw ? (args as BodyInit) : JSON.stringify(args),
    });
  } catch (error) {
    throw errorText(error);
  }
  const text = await response.text().catch(() => "");
  if (response.status !== 200) throw text;
  if (text === "") return null as T;
  try {
    return JSON.parse(text) as T;
  } catch {
    throw `The answer to ${command} is not JSON.`;
  }
}

// Subscribes to a core event. Rejects when the page has no bridge (opened outside the program);
// views ignore such failures.
export function listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten> {
  const bridge = typeof window === "undefined" ? undefined : window.__VEXO__;
  if (!bridge) return Promise.reject("The core bridge is unavailable.");
  try {
    return Promise.resolve(bridge.listen(event, handler));
  } catch (error) {
    return Promise.reject(errorText(error));
  }
}

// The loopback media server's origin for this page, as `get_media_playback_origin` answered it.
let mediaOrigin: string | null = null;

const MEDIA_ORIGIN = /^http:\/\/127\.0\.0\.1:([1-9][0-9]{0,4})\/[0-9a-f]{32}\/media$/;

export function setMediaOrigin(value: unknown): void {
  if (value === null || value === undefined) {
    mediaOrigin = null;
    return;
  }
  const match = typeof value === "string" ? MEDIA_ORIGIN.exec(value) : null;
  if (!match) throw new Error("Invalid local video playback origin.");
  if (Number(match[1]) > 65535) throw new Error("Invalid local video playback port.");
  mediaOrigin = value as string;
}

export function getMediaOrigin(): string | null {
  return mediaOrigin;
}

// ---------------------------------------------------------------------------------------------
// Records the page reads. Only the fields the views use are typed; the core sends more.

export type AssetKind = "image" | "video" | "gif";

export interface AssetDto {
  id: string;
  kind: AssetKind;
  createdAt: number;
  filename: string;
  title: string | null;
  duration?: number | null;
  pixelWidth: number;
  pixelHeight: number;
  fileSize?: number | null;
  isFavorite: boolean;
  tags: string[];
  ocrText: string | null;
  ocrOriginalText?: string | null;
  ocrRevision?: string | null;
  qrText?: string | null;
  gifEligible?: boolean;
  trashedAt?: number | null;
}

// Answers of the text-recognition commands.
export interface OcrResult {
  text: string;
  saved: boolean;
  asset: AssetDto | null;
}

export interface OcrProfileSummary {
  id: string;
  revision: number;
  name: string;
  provider: string;
  origin: string;
  model: string;
  hasApiKey: boolean;
}

export interface PreparedOcrRequest {
  requestId: string;
  engine: { kind: "local" } | { kind: "profile"; profileId: string };
  imageWidth: number;
  imageHeight: number;
  byteLength: number;
  // Only for a remote engine.
  profile?: OcrProfileSummary | null;
}

export type LibraryAvailability = "ready" | "unavailable" | "migrating";
export interface LibraryStatus {
  locationLabel: string;
  isDefault: boolean;
  availability: LibraryAvailability;
}

export type AssetAvailabilityStatus = "ready" | "missing" | "unreadable" | "libraryUnavailable";

export interface RecordingSaveJob {
  id: string;
  kind: "video" | "gif";
  // RFC 3339 text in events and answers; a number is accepted too.
  createdAt: string | number;
  duration: number | null;
  pixelWidth: number;
  pixelHeight: number;
}

export interface GifConversionState {
  id: string;
  isConverting: boolean;
  phase: string;
  progress?: number | null;
  error?: string | null;
}

export type AssetTagEdit =
  | { kind: "add"; tag: string }
  | { kind: "remove"; tag: string }
  | { kind: "rename"; from: string; to: string };

export type TagsAction = "add" | "remove" | "addExisting";

export interface ImportResult {
  ids: string[];
  failed: number;
  reasons?: string[]; // one per failed file, the core's text
}

export interface ExportResult {
  exported: number;
  failed: string[];
}

export interface ShortcutStatus {
  label: string;
  status: string;
}

export interface NoticePayload {
  id: string;
  title: string;
  symbol: string;
}

export interface ErrorPayload {
  message: string;
  recovery?: string | null;
}

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface RecordingOptions {
  outputFormat: "mp4" | "gif";
  usesCountdown: boolean;
  capturesSystemAudio: boolean;
  capturesMicrophone: boolean;
  microphoneDeviceId: string | null;
  showsCursor: boolean;
  highlightsClicks: boolean;
}

// What the overlay uses until `get_recording_options` answers.
export const DEFAULT_RECORDING_OPTIONS: Readonly<RecordingOptions> = {
  outputFormat: "mp4",
  usesCountdown: true,
  capturesSystemAudio: false,
  capturesMicrophone: false,
  microphoneDeviceId: null,
  showsCursor: true,
  highlightsClicks: false,
};

// The core's exact sentence when the screenshot changed under an open editor.
export const STALE_EDITOR_ERROR = "The screenshot changed after the editor opened.";

export function isStaleEditorError(error: unknown): boolean {
  return errorText(error) === STALE_EDITOR_ERROR;
}

// ---------------------------------------------------------------------------------------------
// URLs of library files: the page never writes a library path itself.

export const RESOURCE_ROUTES = ["capture", "thumbnail", "annotation-source", "asset", "media"] as const;
export type ResourceRoute = (typeof RESOURCE_ROUTES)[number];

function isSafeSegment(value: unknown): value is string {
  return typeof value === "string" && value !== "" && value !== "." && value !== ".." && !/[/\\?#]/.test(value);
}

export function resourceUrl(
  route: string,
  segments: readonly string[],
  query?: ReadonlyArray<readonly [string, unknown]> | Readonly<Record<string, unknown>>,
): string {
  if (!(RESOURCE_ROUTES as readonly string[]).includes(route)) throw new Error("Unknown Vexo resource URL route.");
  const pairs = query === undefined ? [] : Array.isArray(query) ? query : Object.entries(query);
  for (const segment of segments) if (!isSafeSegment(segment)) throw new Error("Invalid Vexo resource URL segment.");
  for (const [key] of pairs) if (!isSafeSegment(key)) throw new Error("Invalid Vexo resource URL segment.");
  let url = "vexo://localhost/" + encodeURIComponent([route, ...segments].join("/"));
  if (pairs.length > 0) {
    url += "?" + new URLSearchParams(pairs.map(([key, value]) => [key, String(value)])).toString();
  }
  return url;
}

export function mediaUrl(id: string): string {
  if (!isSafeSegment(id)) throw new Error("Invalid Vexo resource URL segment.");
  return mediaOrigin ? `${mediaOrigin}/${encodeURIComponent(id)}` : resourceUrl("media", [id]);
}

// Videos play through the media server (byte ranges); pictures always come from the scheme.
export function itemFileUrl(id: string, playback: boolean): string {
  return playback ? mediaUrl(id) : resourceUrl("media", [id]);
}

// The media server answers without CORS headers for its own item URLs; everything else is fetched
// anonymously so canvases that draw it stay readable.
export function mediaCrossOrigin(url: string): "anonymous" | undefined {
  if (mediaOrigin && url.startsWith(mediaOrigin + "/") && /^[0-9a-f-]{36}$/.test(url.slice(mediaOrigin.length + 1))) {
    return undefined;
  }
  return "anonymous";
}

// ---------------------------------------------------------------------------------------------
// One wrapper per command, in camel case, sending its parameters under their camelCase names.
// Wrappers never catch: each view decides what a failure shows.

const call = <T = unknown>(command: string, args: Record<string, unknown> = {}) => invoke<T>(command, args);

export interface CaptureForConfirm {
  selection: Rect;
  document: unknown;
}

// Stores the annotation snapshot, then confirms with the token it answered.
// `sent` runs once the confirmation's request is on its way.
async function confirmPrepared(command: string, body: InvokeBody, capture: CaptureForConfirm, pinOnTop: boolean, sent?: () => void) {
  const token = await call<string>("prepare_capture_annotation", {
    request: { selection: capture.selection, documentJson: JSON.stringify(capture.document) },
  });
  const confirmed = invoke(command, body, {
    headers: { "x-vexo-annotation-token": String(token), "x-vexo-pin-on-top": pinOnTop ? "true" : "false" },
  });
  sent?.();
  return confirmed;
}

export interface UpdateAssetOptions {
  cropPixels?: Rect | null;
  revisionSha256: string;
  action?: "save" | "saveAs";
  saveToken?: string | null;
}

export const ipc = {
  scanQr: (requestId: string, selection: Rect | null, assetId: string | null, expectedRevisionSha256?: string) =>
    call("scan_qr", { requestId, selection, assetId, expectedRevisionSha256 }),
  cancelQr: (requestId: string) => call("cancel_qr", { requestId }),
  qrAction: (requestId: string, index: number, action: string) => call("qr_action", { requestId, index, action }),
  listQrFavorites: (query: string) => call<AssetDto[]>("list_qr_favorites", { query }),
  qrFavoriteAction: (id: string, action: string) => call("qr_favorite_action", { id, action }),
  listOcrRecords: (query: string) => call<AssetDto[]>("list_ocr_records", { query }),
  updateOcrHistoryText: (id: string, expectedText: string, replacement: string | null, expectedRevision: string | null) =>
    call<AssetDto>("update_ocr_history_text", { id, expectedText, replacement, expectedRevision }),
  prepareOcrHistoryRequest: (id: string, expectedRevision: string | null) =>
    call<PreparedOcrRequest>("prepare_ocr_history_request", { id, expectedRevision }),
  recognizeOcrHistoryRequest: (requestId: string, sendRemote: boolean, replaceCorrection: boolean) =>
    call<AssetDto | null>("recognize_ocr_history_request", { requestId, sendRemote, replaceCorrection }),
  cancelOcrHistoryRequest: (requestId: string) => call("cancel_ocr_history_request", { requestId }),
  getScreenshotOcrEnabled: () => call<boolean>("get_screenshot_ocr_enabled"),
  setScreenshotOcrEnabled: (enabled: boolean) => call<boolean>("set_screenshot_ocr_enabled", { enabled }),
  recognizeAssetLocal: (id: string) => call<OcrResult>("recognize_asset_local", { id }),
  copyHistoryText: (text: string) => call("copy_history_text", { text }),
  listAssets: (query: string, showingTrash: boolean) => call<AssetDto[]>("list_assets", { query, showingTrash }),
  getAsset: (id: string) => call<AssetDto>("get_asset", { id }),
  getLibraryStatus: () => call<LibraryStatus>("get_library_status"),
  getStartupSettings: () => call("get_startup_settings"),
  setStartupEnabled: (enabled: boolean) => call("set_startup_enabled", { enabled }),
  openSystemStartupSettings: () => call("open_system_startup_settings"),
  chooseLibraryLocation: () => call("choose_library_location"),
  locateLibrary: () => call("locate_library"),
  restoreDefaultLibrary: () => call("restore_default_library"),
  retryLibrary: () => call("retry_library"),
  revealLibrary: () => call("reveal_library"),
  getAssetAvailability: (id: string) => call<{ status: AssetAvailabilityStatus }>("get_asset_availability", { id }),
  restoreMissingAsset: (id: string) => call<boolean>("restore_missing_asset", { id }),
  removeMissingAsset: (id: string) => call("remove_missing_asset", { id }),
  listPendingRecordings: () => call<unknown[]>("list_pending_recordings"),
  getRecordingSaveJobs: () => call<RecordingSaveJob[]>("get_recording_save_jobs"),
  retryPendingRecordings: () => call("retry_pending_recordings"),
  setFavorite: (id: string, favorite: boolean) => call("set_favorite", { id, favorite }),
  renameAsset: (id: string, title: string) => call("rename_asset", { id, title }),
  editAssetTag: (id: string, edit: AssetTagEdit) => call<string[]>("edit_asset_tag", { id, edit }),
  editAssetTags: (ids: string[], tag: string, action: TagsAction, showingTrash: boolean) =>
    call<Array<{ id: string; tags: string[] }>>("edit_asset_tags", { ids, tag, action, showingTrash }),
  moveToTrash: (id: string) => call("move_to_trash", { id }),
  restoreAsset: (id: string) => call("restore_asset", { id }),
  permanentlyDelete: (id: string) => call("permanently_delete", { id }),
  emptyTrash: () => call("empty_trash"),
  batchMoveToTrash: (ids: string[]) => call("batch_move_to_trash", { ids }),
  batchRestore: (ids: string[]) => call("batch_restore", { ids }),
  batchPermanentlyDelete: (ids: string[]) => call("batch_permanently_delete", { ids }),
  batchSetFavorite: (ids: string[], favorite: boolean) => call("batch_set_favorite", { ids, favorite }),
  exportSelectedAssets: (ids: string[]) => call<ExportResult | null>("export_selected_assets", { ids }),
  showConfirmDialog: (kind: string, title: string, message: string, confirmLabel: string, ids?: string[] | null, localize = false) =>
    call("show_confirm_dialog", { kind, title, message, confirmLabel, ids: ids ?? null, localize }),
  setLanguage: (language: string) => call("set_language", { language }),
  copyAsset: (id: string) => call("copy_asset", { id }),
  copyAssetFile: (id: string) => call("copy_asset_file", { id }),
  openAsset: (id: string) => call("open_asset", { id }),
  pinAsset: (id: string) => call("pin_asset", { id }),
  openEditor: (id: string, recognizeQr = false) => call("open_editor", { id, recognizeQr }),
  takeEditorQrRequest: () => call<boolean>("take_editor_qr_request"),
  revealAsset: (id: string) => call("reveal_asset", { id }),
  loadVideoProject: (id: string) => call("load_video_project", { id }),
  saveVideoProject: (id: string, revision: string, project: unknown) => call("save_video_project", { id, revision, project }),
  exportVideoCopy: (
    id: string,
    segments: unknown[],
    effects: ReadonlyArray<Record<string, unknown>>,
    annotations: unknown[],
    preset: "original" | "share" | "small",
    requestId: string,
  ) =>
    call<string>("export_video_copy", {
      id,
      segments,
      // The core's reader refuses keys it does not know; an effect's id is the page's own.
      effects: effects.map(({ id: _id, ...rest }) => rest),
      annotations,
      preset,
      requestId,
    }),
  cancelVideoExport: (requestId: string) => call<boolean>("cancel_video_export", { requestId }),
  getGifConversionStates: () => call<GifConversionState[]>("get_gif_conversion_states"),
  cancelGifConversion: (id: string) => call("cancel_gif_conversion", { id }),
  convertToGif: (id: string) => call("convert_to_gif", { id }),
  startCapture: () => call("start_capture"),
  cancelCapture: () => call("cancel_capture"),
  overlayPainted: () => call("overlay_painted"),
  overlayStandbyReady: () => call("overlay_standby_ready"),
  startScrollCapture: (captureId: string, selection: Rect) => call("start_scroll_capture", { captureId, selection }),
  moveScrollCapturePanel: (sessionId: string, x: number, y: number) =>
    call<{ x: number; y: number }>("move_scroll_capture_panel", { sessionId, x, y }),
  scrollCaptureStatus: (sessionId: string) => call("scroll_capture_status", { sessionId }),
  finishScrollCapture: (sessionId: string, allowPartial = false, pinOnTop = false) =>
    call("finish_scroll_capture", { sessionId, allowPartial, pinOnTop }),
  cancelScrollCapture: (sessionId: string) => call("cancel_scroll_capture", { sessionId }),
  confirmCapture: (body: Uint8Array | ArrayBuffer | Blob, capture: CaptureForConfirm, pinOnTop = false) =>
    confirmPrepared("confirm_capture", body, capture, pinOnTop),
  // An unmarked selection: the core cuts and encodes the frozen pixels under it.
  confirmFrozenCapture: (capture: CaptureForConfirm, pinOnTop = false, sent?: () => void) =>
    confirmPrepared("confirm_frozen_capture", {}, capture, pinOnTop, sent),
  // A marked selection as the rows of the parts the page drew on: the core lays them over the
  // frozen pixels and encodes the whole.
  confirmDrawnCapture: (rows: Uint8Array, capture: CaptureForConfirm, pinOnTop = false, sent?: () => void) =>
    confirmPrepared("confirm_drawn_capture", rows, capture, pinOnTop, sent),
  openLibrary: () => call("open_library"),
  copySupportInfo: () => call("copy_support_info"),
  openSupportFolder: (folder: string) => call("open_support_folder", { folder }),
  openProjectPage: () => call("open_project_page"),
  copyText: (text: string) => call("copy_text", { text }),
  copyCaptureColor: (hex: string) => call("copy_capture_color", { hex }),
  getOcrProviderSettings: () => call("get_ocr_provider_settings"),
  saveOcrProviderProfile: (request: unknown) => call("save_ocr_provider_profile", { request }),
  deleteOcrProviderProfile: (profileId: string, profileRevision: unknown) =>
    call("delete_ocr_provider_profile", { profileId, profileRevision }),
  setActiveOcrEngine: (engine: unknown) => call("set_active_ocr_engine", { engine }),
  prepareOcrRequest: (selection: Rect) => call<PreparedOcrRequest>("prepare_ocr_request", { selection }),
  recognizePreparedOcrLocal: (requestId: string) => call<OcrResult>("recognize_prepared_ocr_local", { requestId }),
  recognizePreparedOcrRemote: (requestId: string, profileId: string, profileRevision: number) =>
    call<OcrResult>("recognize_prepared_ocr_remote", { requestId, profileId, profileRevision }),
  cancelPreparedOcr: (requestId: string) => call("cancel_prepared_ocr", { requestId }),
  startRecordingFlow: (region: Rect, options: RecordingOptions) => call("start_recording_flow", { request: { region, options } }),
  recordingCountdownReady: (sessionId: string) => call("recording_countdown_ready", { sessionId }),
  prepareCountdown: () => call("prepare_countdown"),
  countdownAheadReady: () => call("countdown_ahead_ready"),
  cancelRecordingFlow: (sessionId: string) => call("cancel_recording_flow", { sessionId }),
  beginRecording: (sessionId: string) => call("begin_recording", { sessionId }),
  getRecordingState: () => call("get_recording_state"),
  positionRecordingControls: (request: {
    sessionId: string;
    width: number;
    height: number;
    contentScale: number;
    preservePosition: boolean;
  }) => call<{ maxWidth: number }>("position_recording_controls", { ...request }),
  pauseRecording: () => call("pause_recording"),
  resumeRecording: () => call("resume_recording"),
  stopRecording: () => call("stop_recording"),
  micSupported: () => call<boolean>("mic_supported"),
  platformCapabilities: () => call("platform_capabilities"),
  getAboutPages: () => call("get_about_pages"),
  getPortalShortcuts: () => call("get_portal_shortcuts"),
  updatePortalShortcuts: (operation: unknown) => call("update_portal_shortcuts", { operation }),
  cancelPortalShortcutSetup: () => call("cancel_portal_shortcut_setup"),
  getShortcutStatus: () => call<ShortcutStatus>("get_shortcut_status"),
  getShortcutSettings: () => call("get_shortcut_settings"),
  setActionShortcut: (action: string, shortcut: string | null) => call("set_action_shortcut", { action, shortcut }),
  resetActionShortcut: (action: string) => call("reset_action_shortcut", { action }),
  retryActionShortcut: (action: string) => call("retry_action_shortcut", { action }),
  setCaptureShortcutEditing: (editing: boolean) => call("set_capture_shortcut_editing", { editing }),
  openReleasePage: () => call("open_release_page"),
  openSettings: (action: string) => call("open_settings", { action }),
  authorizeScreenshot: () => call("authorize_screenshot"),
  quitApp: () => call("quit_app"),
  listMicrophoneDevices: () => call("list_microphone_devices"),
  getRecordingOptions: () => call<RecordingOptions>("get_recording_options"),
  setRecordingOptions: (options: RecordingOptions) => call("set_recording_options", { options }),
  importMedia: (paths?: string[] | null) => call<ImportResult>("import_media", { paths: paths ?? null }),
  pasteClipboardImage: () => call<AssetDto>("paste_clipboard_image"),
  getAnnotationAppearance: () => call("get_annotation_appearance"),
  setAnnotationAppearance: (appearance: Record<string, unknown>) => call("set_annotation_appearance", { appearance }),
  saveFileDialog: (defaultName: string) => call<string | null>("save_file_dialog", { defaultName }),
  getAssetAnnotationProject: (id: string) => call("get_asset_annotation_project", { id }),
  updateAsset: async (id: string, body: Uint8Array | ArrayBuffer | Blob, document: unknown, options: UpdateAssetOptions) => {
    const token = await call<string>("prepare_asset_annotation", {
      id,
      documentJson: JSON.stringify(document),
      cropPixels: options.cropPixels ?? null,
      revisionSha256: options.revisionSha256,
    });
    const headers: Record<string, string> = {
      "x-vexo-asset-id": id,
      "x-vexo-annotation-token": String(token),
      "x-vexo-editor-action": options.action === "saveAs" ? "save-as" : "save",
    };
    if (options.saveToken) headers["x-vexo-save-token"] = options.saveToken;
    return invoke<{ revisionSha256: string; actionSucceeded: boolean }>("update_asset", body, { headers });
  },
};

// ---------------------------------------------------------------------------------------------
// Event subscriptions. Each resolves to the operation that ends it; views ignore failures.

type Handler<T> = (payload: T) => void;

export const events = {
  languageChanged: (handler: Handler<unknown>) => listen("language-changed", handler),
  libraryChanged: (handler: Handler<unknown>) => listen("library-changed", handler),
  assetContentChanged: (handler: Handler<string>) => listen("asset-content-changed", (p) => handler(String(p))),
  notice: (handler: Handler<NoticePayload>) => listen("notice", (p) => handler(p as NoticePayload)),
  error: (handler: Handler<ErrorPayload>) => listen("error", (p) => handler(p as ErrorPayload)),
  recordingSaveJobs: (handler: Handler<RecordingSaveJob[]>) =>
    listen("recording-save-jobs", (p) => handler(Array.isArray(p) ? (p as RecordingSaveJob[]) : [])),
  gifConversionState: (handler: Handler<GifConversionState>) => listen("gif-conversion-state", (p) => handler(p as GifConversionState)),
  shortcutRecorded: (handler: Handler<unknown>) => listen("shortcut-recorded", handler),
  shortcutHeldElsewhere: (handler: Handler<unknown>) => listen("shortcut-held-elsewhere", handler),
  shortcutSettingsChanged: (handler: Handler<unknown>) => listen("shortcut-settings-changed", handler),
  portalShortcutsChanged: (handler: Handler<unknown>) => listen("portal-shortcuts-changed", handler),
  annotationAppearanceChanged: (handler: Handler<unknown>) => listen("annotation-appearance-changed", handler),
  recordingState: (handler: Handler<unknown>) => listen("recording-state", handler),
  pinOnTop: (handler: Handler<unknown>) => listen("pin-on-top", handler),
  editorRecognizeQr: (handler: Handler<unknown>) => listen("editor-recognize-qr", handler),
  toast: (handler: Handler<unknown>) => listen("toast", handler),
  completionPreview: (handler: Handler<unknown>) => listen("completion-preview", handler),
  toastDismiss: (handler: Handler<unknown>) => listen("toast-dismiss", handler),
  rippleClick: (handler: Handler<unknown>) => listen("ripple-click", handler),
  // Only this window's own export progress reaches the viewer.
  videoExportProgress: (handler: Handler<unknown>) => listen("video-export-progress", handler),
};

export interface WindowMonitor {
  name: string;
  position: { x: number; y: number };
  size: { width: number; height: number };
  workArea: { position: { x: number; y: number }; size: { width: number; height: number } };
  scaleFactor: number;
}

// Framework operations on this window, by their built-in command names.
export const currentWindow = {
  label: (): string => (typeof window === "undefined" ? "" : window.__VEXO__?.label ?? ""),
  close: () => invoke("plugin:window|close"),
  destroy: () => invoke("plugin:window|destroy"),
  hide: () => invoke("plugin:window|hide"),
  setSize: (width: number, height: number) => invoke("plugin:window|set_size", { width, height }),
  // Positions are the framework's desktop units (logical pixels); the scale factor turns them into
  // physical pixels.
  outerPosition: () => invoke<{ x: number; y: number }>("plugin:window|outer_position"),
  scaleFactor: () => invoke<number>("plugin:window|scale_factor"),
  setPosition: (x: number, y: number) => invoke("plugin:window|set_position", { x, y }),
  setIgnoreCursorEvents: (ignore: boolean) => invoke("plugin:window|set_ignore_cursor_events", { ignore }),
  // x, y, width, height and corner radius of each part the page draws, one after another (null:
  // all of the window); without a compositor the window is shaped to them.
  setDrawnRegion: (rects: number[] | null) => invoke("plugin:window|set_drawn_region", { rects }),
  startDragging: () => invoke("plugin:window|start_dragging"),
  setAlwaysOnTop: (alwaysOnTop: boolean) => invoke("plugin:window|set_always_on_top", { alwaysOnTop }),
  innerSize: () => invoke<{ width: number; height: number }>("plugin:window|inner_size"),
  outerSize: () => invoke<{ width: number; height: number }>("plugin:window|outer_size"),
  isMaximized: () => invoke<boolean>("plugin:window|is_maximized"),
  isFullscreen: () => invoke<boolean>("plugin:window|is_fullscreen"),
  // The monitor the window lies on most, in logical pixels.
  currentMonitor: () => invoke<WindowMonitor | null>("plugin:window|current_monitor"),
  appVersion: () => invoke<string>("plugin:app|version"),
};
