// The rules the QR card shows: a code's kind, whether it is doubtful, and the code rebuilt from a
// saved favourite's text (the core keeps only the text).

export interface QrCodeView {
  index: number;
  corners?: Array<[number, number]>;
  text: string | null;
  url: string | null;
  host: string | null;
  suspicious: boolean;
}

export type QrKind = "WeChat" | "Link" | "Text";

// The web domain whose links are the messenger's own pages (a page setting).
export const WECHAT_DOMAIN = "weixin.qq.com";

const RLO = "\u202e";
const SCHEME_SLASHES = /^[A-Za-z][A-Za-z0-9+.-]*:\/\//;
const RISKY_SCHEME = /^(https?|javascript|data|file|vbscript):/i;

export function qrKind(code: QrCodeView): QrKind {
  const host = (code.host ?? "").toLowerCase().replace(/\.$/, "");
  if (host && (host === WECHAT_DOMAIN || host.endsWith("." + WECHAT_DOMAIN))) return "WeChat";
  if (code.text && /^(weixin|wxp):\/\//i.test(code.text)) return "WeChat";
  return code.url ? "Link" : "Text";
}

function looksLikeLink(text: string): boolean {
  const trimmed = text.trim();
  return SCHEME_SLASHES.test(trimmed) || RISKY_SCHEME.test(trimmed);
}

export function isDoubtful(code: QrCodeView): boolean {
  if (!code.suspicious || qrKind(code) === "WeChat") return false;
  return code.url !== null || (code.text !== null && looksLikeLink(code.text));
}

export function hasRightToLeftOverride(text: string | null): boolean {
  return text !== null && text.includes(RLO);
}

export function codeFromSavedText(text: string): QrCodeView {
  let url: string | null = null;
  let host: string | null = null;
  // eslint-disable-next-line no-control-regex
  const plain = /^https?:\/\//i.test(text) && !/[\s\\\u0000-\u001f\u007f\u202e]/.test(text);
  if (plain) {
    try {
      const parsed = new URL(text);
      if (!parsed.username && !parsed.password) {
        url = parsed.href;
        host = parsed.hostname;
      }
    } catch {
      url = null;
    }
  }
  let suspicious = text.includes(RLO);
  if (host !== null) {
    suspicious ||= host.includes("xn--") || host.includes("localhost") || host.startsWith("[") || /^\d+\.\d+\.\d+\.\d+$/.test(host);
  } else {
    suspicious ||= looksLikeLink(text);
  }
  return { index: 0, text, url, host, suspicious };
}
