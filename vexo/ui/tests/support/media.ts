// A stand-in for the program's loopback media server: a real video (made once by ffmpeg) served
// with byte ranges at "<origin>/<token>/media/<id>", answering CORS for the page's origin only.
import { after, before } from "node:test";
import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createServer, type Server } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { AddressInfo } from "node:net";

export interface MediaServer {
  origin: string; // what get_media_playback_origin answers
  close(): Promise<void>;
}

// A 10 s, 320 × 180, 30 fps test picture with a key frame every 5 frames, so seeks land exactly.
export function makeTestVideo(dir: string, seconds = 10): string {
  const file = join(dir, "clip.webm");
  const run = spawnSync("ffmpeg", [
    "-loglevel", "error", "-f", "lavfi", "-i", `testsrc=size=320x180:rate=30:duration=${seconds}`,
    "-c:v", "libvpx", "-g", "5", "-b:v", "400k", "-an", "-y", file,
  ]);
  if (run.status !== 0) throw new Error(`ffmpeg failed: ${run.stderr}`);
  return file;
}

export async function serveMedia(files: Record<string, string>, pageOrigin: () => string): Promise<MediaServer> {
  const token = "0123456789abcdef0123456789abcdef";
  const server: Server = createServer((request, response) => {
    const path = new URL(request.url ?? "/", "http://127.0.0.1").pathname;
    const prefix = `/${token}/media/`;
    const file = path.startsWith(prefix) ? files[decodeURIComponent(path.slice(prefix.length))] : undefined;
    const headers: Record<string, string> = {};
    if (request.headers.origin === pageOrigin()) headers["Access-Control-Allow-Origin"] = pageOrigin();
    if (!file) {
      response.writeHead(404, headers).end();
      return;
    }
    const body = readFileSync(file);
    const range = /^bytes=(\d*)-(\d*)$/.exec(request.headers.range ?? "");
    headers["Content-Type"] = "video/webm";
    headers["Accept-Ranges"] = "bytes";
    if (!range) {
      response.writeHead(200, { ...headers, "Content-Length": String(body.length) }).end(body);
      return;
    }
    const start = range[1] === "" ? Math.max(0, body.length - Number(range[2])) : Number(range[1]);
    const end = range[1] !== "" && range[2] !== "" ? Math.min(body.length - 1, Number(range[2])) : body.length - 1;
    response
      .writeHead(206, { ...headers, "Content-Range": `bytes ${start}-${end}/${body.length}`, "Content-Length": String(end - start + 1) })
      .end(body.subarray(start, end + 1));
  });
  await new Promise<void>((done) => server.listen(0, "127.0.0.1", done));
  const { port } = server.address() as AddressInfo;
  return {
    origin: `http://127.0.0.1:${port}/${token}/media`,
    close: () => new Promise((done) => server.close(() => done())),
  };
}

// One test video and its server for a test file.
export function useMediaServer(ids: string[], pageOrigin: () => string): { readonly media: MediaServer } {
  const holder = {} as { media: MediaServer; dir: string };
  before(async () => {
    holder.dir = mkdtempSync(join(tmpdir(), "vexo-media-"));
    const video = makeTestVideo(holder.dir);
    holder.media = await serveMedia(Object.fromEntries(ids.map((id) => [id, video])), pageOrigin);
  });
  after(async () => {
    await holder.media?.close();
    if (holder.dir) rmSync(holder.dir, { recursive: true, force: true });
  });
  return holder;
}
