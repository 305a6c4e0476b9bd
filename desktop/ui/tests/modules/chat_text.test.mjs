import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadAppPart } from './load.mjs';

const { fileExt, sizeText, pairText, splitQuote, quoteLine, alertWhat, chatTextHtml, CHAT_EXTS } = await loadAppPart('app/chat_text.js', [
  'fileExt', 'sizeText', 'pairText', 'splitQuote', 'quoteLine', 'alertWhat', 'chatTextHtml', 'CHAT_EXTS']);

test('a file name\'s extension, and which kinds may be sent', () => {
  const cases = [
    ['track.WAV', 'wav', true], ['setup.exe', 'exe', false], ['.wav', '', false], ['song', '', false],
    ['a.b.mid', 'mid', true], ['dir.d/name', '', false], ['x.abcdefghijklmnop', 'abcdefghijklmnop', false],
    ['x.abcdefghijklmnopq', '', false], ['trailing.', '', false], ['Mix.Serumpreset', 'serumpreset', true],
    ['back\\slash.zip', 'zip', true], ['name.zi\\p', '', false],
  ];
  for (const [name, ext, allowed] of cases) {
    assert.equal(fileExt(name), ext, name);
    assert.equal(CHAT_EXTS.has(fileExt(name)), allowed, name);
  }
});

test('size texts and pairs in binary units', () => {
  const MIB = 1048576;
  const GIB = 1073741824;
  const sizes = [
    [0, '0 B'], [1023, '1023 B'], [1024, '1 KB'], [1535, '1 KB'], [1536, '2 KB'], [MIB - 1, '1024 KB'],
    [MIB, '1.0 MB'], [20 * 1000 * 1000, '19.1 MB'], [100 * MIB - 1, '100.0 MB'], [100 * MIB, '100 MB'],
    [GIB - 1, '1024 MB'], [GIB, '1.00 GB'], [GIB + 1, '1.00 GB'], [1.5 * GIB, '1.50 GB'],
  ];
  for (const [n, want] of sizes) assert.equal(sizeText(n), want, String(n));
  const pairs = [
    [[14 * MIB, 22 * MIB], '14 of 22 MB'], [[0, 20971520], '0 of 20 MB'], [[8388608, 9 * MIB], '8.0 of 9.0 MB'],
    [[512, 900 * 1024], '512 B of 900 KB'], [[GIB / 2, GIB], '0.5 of 1.0 GB'], [[3 * GIB, 12 * GIB], '3 of 12 GB'],
  ];
  for (const [[got, total], want] of pairs) assert.equal(pairText(got, total), want, want);
});

test('quotes: split from the reply, and the line a reply quotes with', () => {
  const splits = [
    ['> Ana: take two\nyes', { quoted: true, name: 'Ana', said: 'take two', reply: 'yes' }],
    ['> Ana: take\n> two\n\n\nyes\nand no', { quoted: true, name: 'Ana', said: 'take two', reply: 'yes\nand no' }],
    ['> no name here\nok', { quoted: true, name: '', said: 'no name here', reply: 'ok' }],
    ['> : empty name\nok', { quoted: true, name: '', said: ': empty name', reply: 'ok' }],
    [`> ${'n'.repeat(61)}: said\nok`, { quoted: true, name: '', said: `${'n'.repeat(61)}: said`, reply: 'ok' }],
    [`> ${'n'.repeat(60)}: said\nok`, { quoted: true, name: 'n'.repeat(60), said: 'said', reply: 'ok' }],
    ['> only a quote', { quoted: false, name: '', said: '', reply: '> only a quote' }],
    ['>no space\nok', { quoted: false, name: '', said: '', reply: '>no space\nok' }],
    ['plain', { quoted: false, name: '', said: '', reply: 'plain' }],
  ];
  for (const [text, want] of splits) assert.deepEqual(splitQuote(text), want, text);

  const long = 'x'.repeat(161);
  const lines = [
    [{ text: '> Ana: old\nnew  words\nhere', author: { name: 'Ben' } }, '> Ben: new words here'],
    [{ text: 'hi', author: { name: '', handle: 'ben.k' } }, '> ben.k: hi'],
    [{ text: 'hi', author: null }, '> Someone: hi'],
    [{ text: 'hi', author: { name: 'A: B\nC' } }, '> A  B C: hi'],
    [{ text: 'x'.repeat(160), author: { name: 'A' } }, `> A: ${'x'.repeat(160)}`],
    [{ text: long, author: { name: 'A' } }, `> A: ${'x'.repeat(159)}…`],
    [{ text: '', file: { name: 'take 3.wav' }, author: { name: 'A' } }, '> A: File: take 3.wav'],
    [{ text: 'hi', author: { name: 'N'.repeat(70) } }, `> ${'N'.repeat(60)}: hi`],
  ];
  for (const [msg, want] of lines) assert.equal(quoteLine(msg), want, want);
  assert.equal(alertWhat({ text: '> Ana: old\n  new\n\twords ' }), 'new words');
  assert.equal(alertWhat({ text: 'y'.repeat(200) }), 'y'.repeat(160));
  assert.equal(alertWhat({ text: '', file: { name: 'a.mid' } }), 'Sent a file: a.mid');
});

test('text as markup: everything escaped, links without scheme, trailing punctuation outside', () => {
  const link = (url, shown) => `<a class="chat-link" href="${url}" data-url="${url}" title="${url} - opens in your browser">${shown}</a>[c]`;
  const cases = [
    ['<b>hi</b> & "you"', '&lt;b&gt;hi&lt;/b&gt; &amp; &quot;you&quot;'],
    ['see https://www.example.com/a?b=1&c=2.', `see ${link('https://www.example.com/a?b=1&amp;c=2', 'example.com/a?b=1&amp;c=2')}.`],
    ['(HTTP://Example.com/x),', `(${link('HTTP://Example.com/x', 'Example.com/x')}),`],
    ['go http://a.test/p?!;:]} now', `go ${link('http://a.test/p', 'a.test/p')}?!;:]} now`],
    ['<https://a.test/x>', `&lt;${link('https://a.test/x', 'a.test/x')}&gt;`],
    ['"https://a.test/q"\'', `&quot;${link('https://a.test/q', 'a.test/q')}&quot;&#39;`],
    ['`https://a.test/`', `\`${link('https://a.test/', 'a.test/')}\``],
    ['https://a.test/"onmouseover="x', `${link('https://a.test/', 'a.test/')}&quot;onmouseover=&quot;x`],
    ['javascript:alert(1) ftp://x.test', 'javascript:alert(1) ftp://x.test'],
    ['http://.', 'http://.'],
    ['two http://a.test and https://b.test!', `two ${link('http://a.test', 'a.test')} and ${link('https://b.test', 'b.test')}!`],
  ];
  for (const [text, want] of cases) assert.equal(chatTextHtml(text, () => '[c]'), want, text);
});
