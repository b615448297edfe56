// Text layout shared by drawing, measuring and in-place editing: tab runs, and wrapping that
// breaks CJK text between characters and other text between words.
import { LINE_HEIGHT } from "./model";

export type Measure = (text: string) => number;

export interface Run {
  text: string;
  offset: number;
}

export function tabStop(measure: Measure): number {
  return Math.max(1, measure("        "));
}

// A line cut at its tabs; each run after a tab starts at the next multiple of the tab stop.
export function layoutRuns(line: string, measure: Measure): { runs: Run[]; width: number } {
  const tab = tabStop(measure);
  const runs: Run[] = [];
  let x = 0;
  line.split("\t").forEach((text, index) => {
    if (index > 0) x = (Math.floor(x / tab + 1e-9) + 1) * tab;
    runs.push({ text, offset: x });
    x += text === "" ? 0 : measure(text);
  });
  return { runs, width: x };
}

export const lineWidth = (line: string, measure: Measure) => layoutRuns(line, measure).width;

const CJK_RANGES: ReadonlyArray<[number, number]> = [
  [0x3040, 0x30ff],
  [0x3400, 0x4dbf],
  [0x4e00, 0x9fff],
  [0xf900, 0xfaff],
  [0xac00, 0xd7af],
];

export function isCjk(char: string): boolean {
  const code = char.codePointAt(0) ?? 0;
  return CJK_RANGES.some(([low, high]) => code >= low && code <= high);
}

const isBlankChar = (char: string) => /\s/.test(char);

// Tokens of one source line: single CJK characters, else the leading blanks with the following
// non-blank run.
function tokens(line: string): string[] {
  const chars = Array.from(line);
  const out: string[] = [];
  let i = 0;
  while (i < chars.length) {
    if (isCjk(chars[i])) {
      out.push(chars[i++]);
      continue;
    }
    let token = "";
    while (i < chars.length && isBlankChar(chars[i])) token += chars[i++];
    while (i < chars.length && !isBlankChar(chars[i]) && !isCjk(chars[i])) token += chars[i++];
    out.push(token);
  }
  return out;
}

export function wrapText(text: string, maxWidth: number, measure: Measure): string[] {
  const width = Math.max(1, maxWidth);
  const fits = (line: string) => lineWidth(line, measure) <= width;
  const out: string[] = [];
  for (const source of text.split(/\r?\n/)) {
    if (source === "") {
      out.push("");
      continue;
    }
    let current = "";
    for (let token of tokens(source)) {
      if (current !== "" && !fits(current + token)) {
        out.push(current);
        current = "";
        token = token.replace(/^\s+/, "");
        if (token === "") continue;
      }
      if (fits(current + token)) {
        current += token;
        continue;
      }
      // Wider than the whole width: break between characters.
      for (const char of Array.from(token)) {
        if (current !== "" && !fits(current + char)) {
          out.push(current);
          current = "";
        }
        current += char;
      }
    }
    out.push(current);
  }
  return out;
}

export interface TextBlock {
  lines: string[];
  widest: number;
  height: number;
}

export function measureBlock(text: string, maxWidth: number, fontSize: number, measure: Measure): TextBlock {
  const lines = wrapText(text, maxWidth, measure);
  const widest = lines.reduce((best, line) => Math.max(best, lineWidth(line, measure)), 0);
  return { lines, widest, height: lines.length * fontSize * LINE_HEIGHT };
}

// Draws a wrapped block with the top of each line box at its line's y.
export function drawTextBlock(ctx: CanvasRenderingContext2D, text: string, x: number, y: number, width: number, fontSize: number, maxLines = Infinity): void {
  const measure: Measure = (value) => ctx.measureText(value).width;
  const lines = wrapText(text, width, measure).slice(0, maxLines);
  ctx.textBaseline = "top";
  lines.forEach((line, index) => {
    const top = y + index * fontSize * LINE_HEIGHT + (fontSize * (LINE_HEIGHT - 1)) / 2;
    for (const run of layoutRuns(line, measure).runs) if (run.text !== "") ctx.fillText(run.text, x + run.offset, top);
  });
}
