// Builds the stored interface files: the pages of desktop/ui/web/ with the
// service's names filled in (app.js and opendoor.js bundled from the modules
// of web/app/ and web/opendoor/, ui.css made of the parts in web/style/), the icon map, the fonts with
// their licences and the help text, each written out as it is stored (for the tests and the
// browser harness) and Brotli-compressed at quality 11 into one generated
// C++ source. Fails on a missing page, font, licence or icon glyph.
//
//   node build_store.mjs --modules DIR --web DIR --icons FILE --faq FILE \
//     --domain HOST --base URL --email ADDR --files DIR --source FILE
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import zlib from 'node:zlib';

const args = {};
for (let i = 2; i < process.argv.length; i += 2) args[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
for (const k of ['modules', 'web', 'icons', 'faq', 'domain', 'base', 'email', 'files', 'source']) {
  if (!args[k]) fail(`missing --${k}`);
}

function fail(why) {
  console.error(`build_store: ${why}`);
  process.exit(1);
}
function read(file) {
  try {
    return fs.readFileSync(file);
  } catch (e) {
    fail(`cannot read ${file}: ${e.message}`);
  }
}

// The pages, in the order they are stored.
const PAGES = ['index.html', 'app.js', 'ui.css', 'os.js', 'theme.js', 'viewmath.js', 'refine.js', 'hostrule-core.js',
  'presence-core.js', 'opendoor-core.js', 'opendoor.js', 'live.js', 'e2e.js', 'viewerchat.js', 'translate-core.js',
  'translate.js', 'overlay.html', 'overlay.js', 'banner.html', 'banner.js', 'request.html', 'request.js', 'edge.html'];

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.md': 'text/markdown; charset=utf-8',
  '.txt': 'text/plain; charset=utf-8',
  '.woff2': 'font/woff2',
};

// The names the pages show: "%HV_SERVICE_DOMAIN%", "%HV_SERVICE_BASE%", "%HV_SUPPORT_EMAIL%".
function fill(text) {
  return text.replaceAll('%HV_SERVICE_DOMAIN%', args.domain).replaceAll('%HV_SERVICE_BASE%', args.base)
    .replaceAll('%HV_SUPPORT_EMAIL%', args.email);
}

// Each icon's inner markup: the 256-unit glyph scaled into a 24-unit view box.
function iconMap() {
  const names = JSON.parse(read(args.icons).toString('utf8'));
  const root = path.join(args.modules, '@phosphor-icons/core/assets');
  const out = {};
  for (const [name, glyph] of Object.entries(names)) {
    const fillWeight = name.endsWith('-fill');
    const file = path.join(root, fillWeight ? 'fill' : 'regular', `${glyph}${fillWeight ? '-fill' : ''}.svg`);
    if (!fs.existsSync(file)) fail(`icon "${name}": no glyph ${file}`);
    const svg = fs.readFileSync(file, 'utf8');
    const inner = svg.replace(/^[\s\S]*?<svg[^>]*>/, '').replace(/<\/svg>\s*$/, '');
    if (!inner || inner === svg) fail(`icon "${name}": ${file} is not an SVG document`);
    out[name] = `<g transform="scale(0.09375)">${inner}</g>`;
  }
  if (Object.keys(out).length !== 117) fail(`the icon table names ${Object.keys(out).length} icons, not 117`);
  return `// Generated from the Phosphor icon set (MIT, see PHOSPHOR-LICENSE.txt).\n` +
    `self.HV_ICONS = Object.freeze(${JSON.stringify(out, null, 0)});\n`;
}

// Bundles the ES modules of web/DIR from `contents` (an entry module's text)
// into one classic script, its modules kept whole and their names as written.
// A module of the folder that nothing imports would be left out silently, so
// it stops the build.
function bundle(dir, contents) {
  const esbuild = createRequire(path.join(args.modules, 'noop.js'))('esbuild');
  const at = path.join(args.web, dir);
  let out;
  try {
    out = esbuild.buildSync({
      stdin: { contents, resolveDir: at, sourcefile: 'main.js' },
      bundle: true,
      format: 'iife',
      banner: { js: "'use strict';" },
      charset: 'utf8',
      treeShaking: false,
      write: false,
      logLevel: 'silent',
      absWorkingDir: at,
      metafile: true,
    });
  } catch (e) {
    fail(`${dir}: ${(e.errors || []).map((m) => `${m.location ? `${m.location.file}:${m.location.line}: ` : ''}${m.text}`).join('; ') || e.message}`);
  }
  const bundled = new Set(Object.keys(out.metafile.inputs).map((p) => path.basename(p)));
  let names;
  try {
    names = fs.readdirSync(at).filter((n) => n.endsWith('.js'));
  } catch (e) {
    fail(`cannot list ${at}: ${e.message}`);
  }
  const left = names.filter((n) => !bundled.has(n));
  if (left.length) fail(`${dir}: no module imports ${left.join(', ')}`);
  return out.outputFiles[0].text;
}

// The main script: the modules of web/app/ from boot.js down, then `boot()`.
// It stays a classic script (the feature scripts after it need HVApp as they
// load, so it cannot be deferred as a module script is); a module only
// declares at load.
function mainScript() {
  return bundle('app', "import { boot } from './boot.js';\nboot();\n");
}

// The Open Door screens: the modules of web/opendoor/ from entry.js, which
// imports every part. The parts only declare and register at load.
function doorScript() {
  return `// Built from desktop/ui/web/opendoor/.\n${bundle('opendoor', "import './entry.js';\n")}`;
}

// The one style sheet is made of the parts in web/style/, in name order (the
// order rules of one layer win in). A part whose braces do not balance would
// swallow the parts after it, so it stops the build.
function styleSheet() {
  const dir = path.join(args.web, 'style');
  let names;
  try {
    names = fs.readdirSync(dir).filter((n) => n.endsWith('.css')).sort();
  } catch (e) {
    fail(`cannot list ${dir}: ${e.message}`);
  }
  return names.map((n) => {
    const text = read(path.join(dir, n)).toString('utf8').trimEnd();
    const bare = text.replace(/\/\*[\s\S]*?\*\//g, '').replace(/"(?:[^"\\]|\\.)*"|'(?:[^'\\]|\\.)*'/g, '');
    let depth = 0;
    for (const c of bare) {
      if (c === '{') depth++;
      else if (c === '}' && --depth < 0) break;
    }
    if (depth !== 0) fail(`style/${n}: its braces do not balance`);
    return `${text}\n`;
  }).join('\n');
}

function storedFiles() {
  const files = [];
  for (const page of PAGES) {
    const body = page === 'app.js' ? Buffer.from(mainScript(), 'utf8')
      : page === 'opendoor.js' ? Buffer.from(doorScript(), 'utf8')
      : page === 'ui.css' ? Buffer.from(styleSheet(), 'utf8') : read(path.join(args.web, page));
    files.push([`/${page}`, Buffer.from(fill(body.toString('utf8')), 'utf8')]);
  }
  const m = args.modules;
  files.push(['/vendor/icons.js', Buffer.from(iconMap(), 'utf8')]);
  files.push(['/vendor/faq.md', read(args.faq)]);
  files.push(['/vendor/PHOSPHOR-LICENSE.txt', read(path.join(m, '@phosphor-icons/core/LICENSE'))]);
  const inter = path.join(m, '@fontsource-variable/inter');
  files.push(['/vendor/fonts/inter-latin-wght-normal.woff2', read(path.join(inter, 'files/inter-latin-wght-normal.woff2'))]);
  files.push(['/vendor/fonts/OFL-Inter.txt', read(path.join(inter, 'LICENSE'))]);
  // Switzer is not packaged: Hanken Grotesk (OFL, 100-900) stands in under its
  // file names, with its own licence text.
  const hanken = path.join(m, '@fontsource-variable/hanken-grotesk');
  files.push(['/vendor/fonts/Switzer-Variable.woff2', read(path.join(hanken, 'files/hanken-grotesk-latin-wght-normal.woff2'))]);
  files.push(['/vendor/fonts/FFL-switzer.txt', read(path.join(hanken, 'LICENSE'))]);
  const shoulders = path.join(m, '@fontsource/big-shoulders-display');
  files.push(['/vendor/fonts/big-shoulders-display-latin-700-normal.woff2',
    read(path.join(shoulders, 'files/big-shoulders-display-latin-700-normal.woff2'))]);
  files.push(['/vendor/fonts/OFL-BigShouldersDisplay.txt', read(path.join(shoulders, 'LICENSE'))]);
  return files;
}

function writeIfChanged(file, data) {
  if (fs.existsSync(file) && fs.readFileSync(file).equals(Buffer.from(data))) return;
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, data);
}

const files = storedFiles();
const manifest = {};
const parts = [];
const entries = [];
files.forEach(([p, body], i) => {
  const type = TYPES[path.extname(p)];
  if (!type) fail(`no content type for ${p}`);
  writeIfChanged(path.join(args.files, p), body);
  manifest[p] = type;
  const packed = zlib.brotliCompressSync(body, {
    params: {
      [zlib.constants.BROTLI_PARAM_QUALITY]: 11,
      [zlib.constants.BROTLI_PARAM_SIZE_HINT]: body.length,
      [zlib.constants.BROTLI_PARAM_MODE]: type.startsWith('font/') ? zlib.constants.BROTLI_MODE_FONT
        : zlib.constants.BROTLI_MODE_TEXT,
    },
  });
  const rows = [];
  for (let at = 0; at < packed.length; at += 24) rows.push(`    ${Array.from(packed.subarray(at, at + 24)).join(',')},`);
  parts.push(`const unsigned char kFile${i}[] = {\n${rows.join('\n')}\n};`);
  entries.push(`    {${JSON.stringify(p)}, ${JSON.stringify(type)}, ${body.length}u, kFile${i}, sizeof kFile${i}},`);
});
writeIfChanged(path.join(args.files, 'manifest.json'), JSON.stringify(manifest, null, 1) + '\n');
writeIfChanged(args.source, `// Generated by desktop/ui/build/build_store.mjs; do not edit.
#include "desktop/ui/src/ui_store_data.h"

namespace hv::ui {
namespace {

${parts.join('\n')}

}  // namespace

const StoredEntry kStoredEntries[] = {
${entries.join('\n')}
};
const size_t kNumStoredEntries = ${entries.length};

}  // namespace hv::ui
`);
