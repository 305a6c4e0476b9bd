// Loads the page scripts of desktop/ui/web/ the way the tests need them: as
// a module, as a page would (publishing a global), or, for a module of
// app.js, imported. The service's names are filled in as the build does,
// with the values below.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import vm from 'node:vm';
import { fileURLToPath, pathToFileURL } from 'node:url';

export const WEB = process.env.HV_UI_WEB || path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../web');
export const SITE = Object.freeze({ domain: 'halvern.test', base: 'https://halvern.test', email: 'help@halvern.test' });

export function source(rel) {
  return fs.readFileSync(path.join(WEB, rel), 'utf8').replaceAll('%HV_SERVICE_DOMAIN%', SITE.domain)
    .replaceAll('%HV_SERVICE_BASE%', SITE.base).replaceAll('%HV_SUPPORT_EMAIL%', SITE.email);
}

// Runs in this realm (so arrays and objects compare with assert's deep
// equality) with `module`, `exports` and `self` given as parameters.
function run(rel, module, self) {
  const fn = vm.runInThisContext(`(function (module, exports, self) {${source(rel)}\n})`, { filename: path.join(WEB, rel) });
  fn(module, module ? module.exports : undefined, self);
}

export function loadModule(rel) {
  const module = { exports: {} };
  run(rel, module, {});
  return module.exports;
}

// As a page loads it: no module system; returns the page's global object.
export function loadAsPage(rel) {
  const self = {};
  run(rel, undefined, self);
  return self;
}

// Modules of the main script (web/app/), imported from a copy with the
// service's names filled in: what the named exports of `rel` are, picked
// by name (a missing one fails, so a test never reads undefined).
let appCopy = null;
export async function loadAppPart(rel, names) {
  if (!appCopy) {
    appCopy = fs.mkdtempSync(path.join(os.tmpdir(), 'hv-app-modules-'));
    for (const file of fs.readdirSync(path.join(WEB, 'app'))) fs.writeFileSync(path.join(appCopy, file), source(`app/${file}`));
    process.on('exit', () => fs.rmSync(appCopy, { recursive: true, force: true }));
  }
  const mod = await import(pathToFileURL(path.join(appCopy, path.basename(rel))).href);
  const out = {};
  for (const name of names) {
    if (!(name in mod)) throw new Error(`${rel} exports no ${name}`);
    out[name] = mod[name];
  }
  return out;
}
