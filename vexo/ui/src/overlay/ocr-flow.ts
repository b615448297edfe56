// Text recognition of the overlay's selection: prepare the image in the core, recognise it here
// or (after consent) with the remote profile, and keep the result for the result panel. Every
// step remembers the generation it began in; a later start or a cancel makes its answer harmless,
// and every prepared request the page lets go of is cancelled in the core.
import { ipc, type PreparedOcrRequest, type Rect } from "../ipc";

export type OcrState = "ocr-preparing" | "ocr-recognizing" | "ocr-consent" | "ocr-result";

export const SIZE_LIMIT_ERROR = "The OCR image exceeds the size limit.";
export const NO_KEY_ERROR = "Add an API key before selecting this profile";
export const FAILED = "Text Recognition Failed";

export interface OcrFlowHost {
  setState(state: OcrState): void;
  changed(): void;
  log(message: string): void;
}

export class OcrFlow {
  prepared: PreparedOcrRequest | null = null;
  remoteFailed = false;
  resultText = "";
  resultSaved = false;
  resultError: string | null = null;
  private generation = 0;
  private recognizing = false;

  constructor(private readonly host: OcrFlowHost) {}

  // Lets go of the prepared request, telling the core unless it already finished with it.
  private drop(cancel: boolean) {
    const request = this.prepared;
    this.prepared = null;
    if (cancel && request) ipc.cancelPreparedOcr(request.requestId).catch(() => undefined);
  }

  private finish(error: string | null, text = "", saved = false) {
    this.resultError = error;
    this.resultText = text;
    this.resultSaved = saved;
    this.host.setState("ocr-result");
  }

  async start(selection: Rect): Promise<void> {
    const generation = ++this.generation;
    this.recognizing = false;
    this.drop(true);
    this.remoteFailed = false;
    this.resultError = null;
    this.resultText = "";
    this.host.setState("ocr-preparing");
    let prepared: PreparedOcrRequest;
    try {
      prepared = await ipc.prepareOcrRequest(selection);
    } catch (error) {
      if (generation !== this.generation) return;
      this.host.log(`prepare_ocr_request rejected: ${error}`);
      this.finish(error === SIZE_LIMIT_ERROR ? SIZE_LIMIT_ERROR : FAILED);
      return;
    }
    if (generation !== this.generation) {
      ipc.cancelPreparedOcr(prepared.requestId).catch(() => undefined);
      return;
    }
    this.prepared = prepared;
    if (prepared.engine.kind === "local") {
      void this.local();
      return;
    }
    const profile = prepared.profile ?? null;
    if (!profile || !profile.hasApiKey || profile.id !== prepared.engine.profileId) {
      this.drop(true);
      this.finish(profile && !profile.hasApiKey ? NO_KEY_ERROR : FAILED);
      return;
    }
    this.host.setState("ocr-consent");
  }

  async local(): Promise<void> {
    const request = this.prepared;
    if (!request || this.recognizing) return;
    const generation = this.generation;
    this.recognizing = true;
    this.remoteFailed = false;
    this.host.setState("ocr-recognizing");
    try {
      const result = await ipc.recognizePreparedOcrLocal(request.requestId);
      if (generation !== this.generation) return;
      this.drop(false);
      this.finish(null, typeof result?.text === "string" ? result.text : "", result?.saved === true);
    } catch (error) {
      if (generation !== this.generation) return;
      this.host.log(`recognize_prepared_ocr_local rejected: ${error}`);
      this.drop(true);
      this.finish(FAILED);
    } finally {
      if (generation === this.generation) this.recognizing = false;
    }
  }

  async remote(): Promise<void> {
    const request = this.prepared;
    const profile = request?.profile;
    if (!request || request.engine.kind !== "profile" || !profile || this.recognizing) return;
    const generation = this.generation;
    this.recognizing = true;
    this.remoteFailed = false;
    this.host.setState("ocr-recognizing");
    try {
      const result = await ipc.recognizePreparedOcrRemote(request.requestId, profile.id, profile.revision);
      if (generation !== this.generation) return;
      this.drop(false);
      this.finish(null, typeof result?.text === "string" ? result.text : "", result?.saved === true);
    } catch {
      if (generation !== this.generation) return;
      // The request stays prepared: the user may retry or fall back to local.
      this.remoteFailed = true;
      this.host.setState("ocr-consent");
    } finally {
      if (generation === this.generation) this.recognizing = false;
    }
  }

  // A mode switch, Cancel, Close, Esc or the overlay going away.
  cancel(): void {
    this.generation++;
    this.recognizing = false;
    this.drop(true);
    this.remoteFailed = false;
  }

  // Select Another Region: the result goes; the overlay drops the selection.
  clearResult(): void {
    this.resultText = "";
    this.resultError = null;
    this.host.changed();
  }
}
