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

export interface QrScanResult {
  requestId: string;
  imageUrl: string;
  width: number;
  height: number;
  codes: QrCodeView[];
}

// Where a marker goes: the crossing of the diagonals (corner 1 to 3, corner 2 to 4), or the mean
// of the corners when the diagonals are parallel. Fractions of the scanned image.
export function codeCentre(corners: Array<[number, number]>): [number, number] {
  const [[x1, y1], [x2, y2], [x3, y3], [x4, y4]] = corners;
  const d1x = x3 - x1, d1y = y3 - y1, d2x = x4 - x2, d2y = y4 - y2;
  const denominator = d1x * d2y - d1y * d2x;
  if (Math.abs(denominator) < 1e-12) return [(x1 + x2 + x3 + x4) / 4, (y1 + y2 + y3 + y4) / 4];
  const t = ((x2 - x1) * d2y - (y2 - y1) * d2x) / denominator;
  return [x1 + t * d1x, y1 + t * d1y];
}

export interface Viewport {
  left: number;
  top: number;
  width: number;
  height: number;
}

// The card beside a chosen code: right of it when it fits 12 px inside the viewport, else left,
// clamped; vertically near the code, kept inside.
export function panelPlacement(centre: { x: number; y: number }, viewport: Viewport, panelHeight: number) {
  const width = Math.min(340, viewport.width - 24);
  const right = viewport.left + viewport.width;
  let left = centre.x + 26 + width <= right - 12 ? centre.x + 26 : centre.x - width - 26;
  left = Math.min(Math.max(left, viewport.left + 12), right - 12 - width);
  const top0 = viewport.top + 12;
  const top = Math.min(Math.max(top0, viewport.top + viewport.height - panelHeight - 12), Math.max(top0, centre.y - 26));
  return { left, top, width, maxHeight: viewport.height - 24 };
}
