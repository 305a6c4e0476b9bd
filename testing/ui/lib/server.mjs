// A localhost server for the pages: the stored interface files as the build
// step wrote them (their content types from its manifest, the program's
// content-security policy), and the harness's own test pages under /test/.
// Every other path is 404; nothing is read outside the two folders.
//
// A page whose requests carry VARIANT_HEADER gets that variant's own text of
// the stored files it names, with the stored file's headers: the harness's
// hooks into the pages' closed scopes. A header is cheaper than intercepting
// the page's requests, which sends each of them through the test's process.
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';

import { sourceDir } from './modules.mjs';

export const CSP = "default-src 'self'; script-src 'self'; connect-src 'self' ipc:; img-src 'self' data:; " +
  "style-src 'self' 'unsafe-inline'";

export const filesDir = process.env.HV_UI_FILES || path.join(sourceDir, 'build/asan/desktop/ui/ui_files');
const testPagesDir = path.join(sourceDir, 'testing/ui/pages');
const TEST_TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8' };

export const VARIANT_HEADER = 'x-hv-test-variant';

// `dir`: the folder of stored files to serve (a benchmark's second build).
export async function startServer(dir = filesDir) {
  const manifestFile = path.join(dir, 'manifest.json');
  if (!fs.existsSync(manifestFile)) throw new Error(`no stored interface files at ${dir}: build hv_ui first`);
  const manifest = JSON.parse(fs.readFileSync(manifestFile, 'utf8'));
  const testPages = new Map();
  for (const name of fs.readdirSync(testPagesDir)) testPages.set(`/test/${name}`, path.join(testPagesDir, name));
  const requests = [];
  // Variant id -> Map of stored path -> text.
  const variants = new Map();
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://localhost');
    requests.push(url.pathname);
    let file = null;
    let type = null;
    if (Object.hasOwn(manifest, url.pathname)) {
      file = path.join(dir, url.pathname);
      type = manifest[url.pathname];
    } else if (testPages.has(url.pathname)) {
      file = testPages.get(url.pathname);
      type = TEST_TYPES[path.extname(file)] || 'application/octet-stream';
    }
    if (!file) {
      res.writeHead(404, { 'content-type': 'text/plain' });
      res.end('not found');
      return;
    }
    const variant = variants.get(req.headers[VARIANT_HEADER]);
    res.writeHead(200, { 'content-type': type, 'content-security-policy': CSP, 'cache-control': 'no-store' });
    res.end(variant && variant.has(url.pathname) ? variant.get(url.pathname) : fs.readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;
  return {
    origin,
    requests,
    // The text of the stored file at `pathname`.
    storedText: (pathname) => {
      if (!Object.hasOwn(manifest, pathname)) throw new Error(`no stored file ${pathname}`);
      return fs.readFileSync(path.join(dir, pathname), 'utf8');
    },
    // Registers a variant (Map of stored path -> text); its id, for VARIANT_HEADER.
    addVariant: (texts) => {
      const id = String(variants.size + 1);
      variants.set(id, texts);
      return id;
    },
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}
