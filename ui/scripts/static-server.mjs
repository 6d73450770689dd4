// A tiny static server for the built page: the files of dist/ with their types by extension, any
// extra files given in memory, the page's content security policy as a header, and "not found" for
// anything else.
import { createServer } from "node:http";
import { readFile } from "node:fs/promises";
import { extname, join, normalize, sep } from "node:path";

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".ico": "image/x-icon",
  ".json": "application/json",
  ".woff2": "font/woff2",
};

export const CONTENT_SECURITY_POLICY = [
  "default-src 'self'",
  "script-src 'self'",
  "style-src 'self' 'unsafe-inline'",
  "img-src 'self' data: blob: https://content.vexo.example https://avatars.vexo.example",
  "font-src 'self' data:",
  "connect-src 'self' ipc: http://ipc.localhost",
  "frame-src 'none'",
  "object-src 'none'",
].join("; ");

/** Serves `root` and `extra` (path to { type, body }) on a free loopback port; resolves with { url, close }. */
export function serve(root, extra = new Map()) {
  const server = createServer(async (req, res) => {
    const path = decodeURIComponent(new URL(req.url ?? "/", "http://x").pathname);
    const given = extra.get(path);
    if (given) {
      res.writeHead(200, { "Content-Type": given.type, "Content-Security-Policy": CONTENT_SECURITY_POLICY, "Cache-Control": "no-store" });
      res.end(given.body);
      return;
    }
    const rel = normalize(path === "/" ? "/index.html" : path);
    const file = join(root, rel);
    if (!file.startsWith(root + sep)) {
      res.writeHead(404).end();
      return;
    }
    try {
      const body = await readFile(file);
      res.writeHead(200, {
        "Content-Type": TYPES[extname(file)] ?? "application/octet-stream",
        "Content-Security-Policy": CONTENT_SECURITY_POLICY,
        "Cache-Control": "no-store",
      });
      res.end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  return new Promise((resolve, reject) => {
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      resolve({ url: `http://127.0.0.1:${port}/`, close: () => new Promise((r) => server.close(r)) });
    });
  });
}
