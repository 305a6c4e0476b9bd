// @ts-check
// The lobby's "This PC" card: permissions, the DAW plug-in and the version.

import { pluginAdvice } from './daw_cards.js';
import { esc, put, putHTML } from './dom.js';
import { invoke } from './invoke.js';
import { fillBeforeJoin } from './lobby_before_join.js';
import { showPerms } from './permissions.js';

export let pluginMin = null;   // the plug-in minimum of the service's compatibility answer

function pcRow(kind, text, fix) {
  const link = fix ? ` <button type="button" class="btn text xs lb-fix" data-fix="${esc(fix)}">Fix</button>` : '';
  return `<li class="lb-pc-row"><span class="dot ${kind === 'ok' ? 'live' : kind === 'bad' ? 'danger' : 'warn'}"></span><span>${esc(text)}${link}</span></li>`;
}

function permissionFine(rows, id) {
  const row = rows.find((r) => r && r.id === id);
  return !row || row.state === 'granted' || row.state === 'not_needed';
}

function permissionRowsHtml(answer) {
  const rows = answer && Array.isArray(answer.rows) ? answer.rows : [];
  if (!rows.length) return '';
  let out = '';
  const screen = permissionFine(rows, 'screen');
  const control = permissionFine(rows, 'control');
  if (screen && control) out += pcRow('ok', 'Screen and control ready');
  else out += pcRow('bad', `${!screen ? 'Screen recording' : 'Control'} is off`, !screen ? 'screen' : '');
  if (!permissionFine(rows, 'microphone')) out += pcRow('bad', 'Microphone is off', 'microphone');
  return out;
}

function pluginRowHtml(p) {
  if (!p) return '';
  const daw = p.daw || 'your DAW';
  const advice = pluginAdvice(p);
  if (advice) return pcRow('warn', advice);
  if (p.installed) return pcRow('ok', `Plugin ${p.installed}${p.daw && p.loaded ? ` - loaded in ${daw}` : ''}`);
  return pcRow('warn', 'Plugin not installed');
}

export function readPermissionRows() {
  return invoke('permission_rows').catch(() => null);
}

// `permissions`: the answer of permission_rows when the caller read it already.
export function refreshThisPc(permissions) {
  const rowsEl = document.getElementById('lb-pc-rows');
  if (!rowsEl) return Promise.resolve();
  const soft = (p) => p.catch(() => null);
  return Promise.all([permissions || readPermissionRows(), soft(invoke('plugin_status', { min: pluginMin })),
    soft(invoke('app_info'))]).then(([perm, plugin, app]) => {
    putHTML(rowsEl, permissionRowsHtml(perm) + pluginRowHtml(plugin));
    put(document.getElementById('lb-pc-ver'), app && app.version ? `Version ${app.version}` : '');
  });
}

// The permissions dialog on that permission; `after` runs once it closes.
function openPermissionFix(id, after) {
  const dlg = document.getElementById('dlg-perm');
  void showPerms([id]).then(() => {
    if (!dlg) return;
    const watch = new MutationObserver(() => {
      if (!dlg.hidden) return;
      watch.disconnect();
      after();
    });
    watch.observe(dlg, { attributes: true, attributeFilter: ['hidden'] });
  });
}

export function setupThisPcFix() {
  document.getElementById('lobby-body').addEventListener('click', (e) => {
    const fix = /** @type {Element} */ (e.target).closest('[data-fix]');
    if (!fix) return;
    const where = fix.closest('#lb-pj') ? fillBeforeJoin : refreshThisPc;
    openPermissionFix(fix.dataset.fix, where);
  });
}
