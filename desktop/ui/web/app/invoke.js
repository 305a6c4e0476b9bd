// @ts-check
// The three roads to the core: commands, raw-body commands and events.
// Failures reject with the command's error text.

function shell() {
  return window.HVShell || null;
}

/**
 * @template {keyof CommandReplies} K
 * @param {K} command
 * @param {object} [args]
 * @returns {Promise<ReplyOf<K>>}
 */
export function invoke(command, args) {
  const s = shell();
  if (!s) return Promise.reject('no shell in this window');
  try {
    return /** @type {Promise<ReplyOf<K>>} */ (Promise.resolve(s.invoke(command, args || {})));
  } catch (e) {
    return Promise.reject(e);
  }
}

/**
 * @template {keyof CommandReplies} K
 * @param {K} command
 * @param {Uint8Array} bytes
 * @param {Record<string, string>} [headers]
 * @returns {Promise<ReplyOf<K>>}
 */
export function rawInvoke(command, bytes, headers) {
  const s = shell();
  if (!s) return Promise.reject('no shell in this window');
  try {
    return /** @type {Promise<ReplyOf<K>>} */ (Promise.resolve(s.rawInvoke(command, bytes, headers || {})));
  } catch (e) {
    return Promise.reject(e);
  }
}

// The handler gets the event's payload; the promise gives the unsubscriber.
/**
 * @template {keyof EventPayloads} E
 * @param {E} event
 * @param {(payload: EventPayloads[E]) => void} handler
 * @returns {Promise<() => void>}
 */
export function listen(event, handler) {
  const s = shell();
  if (!s) return Promise.resolve(() => { /* nothing to unsubscribe */ });
  const unsubscribe = Promise.resolve(s.listen(event, (/** @type {any} */ e) => handler(e ? e.payload : null)));
  return /** @type {Promise<() => void>} */ (unsubscribe.catch(() => () => { /* nothing to unsubscribe */ }));
}
