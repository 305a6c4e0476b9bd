// Loads the page scripts of desktop/ui/web/ the way the tests need them: as
// a module, as a page would (publishing a global), or, for a part of app.js,
// as a scope that hands back what it declares. The service's names are
// filled in as the build does, with the values below.
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import { fileURLToPath } from 'node:url';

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

// A part of the main script (or several, in one scope as the build joins
// them): its declarations, picked by name.
export function loadAppPart(rel, names) {
  const rels = Array.isArray(rel) ? rel : [rel];
  const text = rels.map(source).join('\n');
  const fn = vm.runInThisContext(`(function () {'use strict';\n${text}\nreturn {${names.join(', ')}};\n})`,
    { filename: path.join(WEB, rels[rels.length - 1]) });
  return fn();
}
