// The page's bridge to the core: the only module that talks to it. Commands are POSTs to the
// framework's "ipc:" scheme; events arrive through the framework's injected `window.__VEXO__`.
// Page tests replace exactly this seam (the transport and the injected global) with a fake core.

export type Unlisten = () => void;

export interface VexoBridge {
  label: string;
  listen(event: string, handler: (payload: unknown) => void): Unlisten;
  channel(handler: (message: unknown) => void): number;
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
