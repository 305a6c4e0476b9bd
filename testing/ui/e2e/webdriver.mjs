// A small W3C WebDriver client over fetch, for WebKitWebDriver.
const CALL_MS = 60000;
const END_MS = 20000;

// Where the element of the selector arguments[0] lies, for an error.
const ELEMENT_BOX = `const el = document.querySelector(arguments[0]);
if (!el) return 'gone';
const r = el.getBoundingClientRect();
const at = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
return { box: [r.left, r.top, r.width, r.height].map(Math.round), window: [innerWidth, innerHeight],
  disabled: Boolean(el.disabled), hidden: Boolean(el.closest('[hidden]')),
  centre: at && [at.tagName, at.id && '#' + at.id, ...(at.getAttribute('class') || '').split(' ').filter(Boolean).map((c) => '.' + c)]
    .filter(Boolean).join('') };`;

export class WebDriver {
  constructor(port) {
    this.base = `http://127.0.0.1:${port}`;
    this.sid = null;
  }

  // A call that gets no answer within `ms` fails: a driver or program that
  // hangs ends the run with a reason, not at CTest's timeout.
  async #call(method, path, body, ms = CALL_MS) {
    const r = await fetch(this.base + path, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(ms),
    });
    const j = await r.json();
    if (!r.ok) throw new Error(`${method} ${path}: ${JSON.stringify(j.value)}`);
    return j.value;
  }

  // Waits for the driver to answer, at most `ms`.
  async ready(ms) {
    const until = Date.now() + ms;
    for (;;) {
      try {
        return await this.#call('GET', '/status');
      } catch (e) {
        if (Date.now() > until) throw new Error(`WebKitWebDriver did not answer: ${e.message}`);
        await new Promise((r) => setTimeout(r, 100));
      }
    }
  }

  async start(binary, args) {
    const s = await this.#call('POST', '/session',
      { capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args } } } });
    this.sid = s.sessionId;
    return s;
  }

  execute(script, args = []) {
    return this.#call('POST', `/session/${this.sid}/execute/sync`, { script, args });
  }

  // Finds the element of `selector` and sends it `command` (a path under the
  // element) with `body`. The page may replace the element between the look-up
  // and the command, or while the driver makes the look-up's handle (a list
  // redrawn when its answer comes in): then it is looked up again, at most
  // five times.
  async #onElement(selector, command, body) {
    for (let stale = 0; ; stale++) {
      try {
        const el = await this.#call('POST', `/session/${this.sid}/element`, { using: 'css selector', value: selector });
        // A command without a body is a GET (the element's screenshot).
        return await this.#call(body === undefined ? 'GET' : 'POST', `/session/${this.sid}/element/${Object.values(el)[0]}/${command}`, body);
      } catch (e) {
        if (!e.message.includes('stale element reference') || stale === 5) throw e;
      }
    }
  }

  // Clicks the element's centre (see #onElement for one the page replaced).
  // One with no box in view yet (a dialog still laid out, say) is tried again
  // for at most `ms`, and then the error gives its box, the window's size and
  // what lies at its centre.
  async click(selector, ms = 10000) {
    const until = Date.now() + ms;
    for (;;) {
      try {
        return await this.#onElement(selector, 'click', {});
      } catch (e) {
        if (!e.message.includes('element not interactable')) throw e;
        if (Date.now() > until) {
          throw new Error(`${e.message}; ${selector}: ${JSON.stringify(await this.execute(ELEMENT_BOX, [selector]))}`);
        }
        await new Promise((r) => setTimeout(r, 100));
      }
    }
  }

  // "Element send keys": `text` typed into the element, or for a file
  // input the file at that path picked.
  sendKeysTo(selector, text) {
    return this.#onElement(selector, 'value', { text });
  }

  // Types `text` into the focused element, a key down and up for each character.
  keys(text) {
    const actions = [...text].flatMap((c) => [{ type: 'keyDown', value: c }, { type: 'keyUp', value: c }]);
    return this.actions([{ type: 'key', id: 'keyboard', actions }]);
  }

  // W3C input sources, each a list of actions played tick by tick.
  actions(sources) {
    return this.#call('POST', `/session/${this.sid}/actions`, { actions: sources });
  }

  setRect(rect) {
    return this.#call('POST', `/session/${this.sid}/window/rect`, rect);
  }

  async screenshot() {
    return Buffer.from(await this.#call('GET', `/session/${this.sid}/screenshot`), 'base64');
  }

  // The element's box alone, as a PNG.
  async elementScreenshot(selector) {
    return Buffer.from(await this.#onElement(selector, 'screenshot'), 'base64');
  }

  // Polls `script` until it returns something truthy, at most `ms`. A wait
  // that times out names what `seen` (a script) last found, and ends with the
  // last lines of the process group's output and of the program's log when
  // the harness gave them. A script whose answer is an element the page
  // replaced while the driver made its handle is polled again.
  async until(script, ms, what, seen = null) {
    const until = Date.now() + ms;
    for (;;) {
      const v = await this.execute(script).catch((e) => {
        if (e.message.includes('stale element reference')) return null;
        throw e;
      });
      if (v) return v;
      if (Date.now() > until) {
        const found = seen ? `; it found ${JSON.stringify(await this.execute(seen).catch((e) => String(e)))}` : '';
        const log = (this.bus ? `\n${this.bus.output().split('\n').slice(-60).join('\n')}` : '') + this.logTail();
        throw new Error(`timed out waiting for ${what}${found}${log}`);
      }
      await new Promise((r) => setTimeout(r, 100));
    }
  }

  // The last 40 lines of the program's log, when the harness gave a reader.
  logTail() {
    return this.programLog ? `\nthe program's log:\n${this.programLog().split('\n').slice(-40).join('\n')}` : '';
  }

  async end() {
    if (!this.sid) return;
    const sid = this.sid;
    this.sid = null;
    await this.#call('DELETE', `/session/${sid}`, undefined, END_MS).catch(() => {});
  }
}
