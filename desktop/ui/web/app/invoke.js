// The three roads to the core: commands, raw-body commands and events.
// Failures reject with the command's error text.

function shell() {
  return window.HVShell || null;
}

export function invoke(command, args) {
  const s = shell();
  if (!s) return Promise.reject('no shell in this window');
  try {
    return Promise.resolve(s.invoke(command, args || {}));
  } catch (e) {
    return Promise.reject(e);
  }
}

export function rawInvoke(command, bytes, headers) {
  const s = shell();
  if (!s) return Promise.reject('no shell in this window');
  try {
    return Promise.resolve(s.rawInvoke(command, bytes, headers || {}));
  } catch (e) {
    return Promise.reject(e);
  }
}

// The handler gets the event's payload; the promise gives the unsubscriber.
export function listen(event, handler) {
  const s = shell();
  if (!s) return Promise.resolve(() => {});
  return Promise.resolve(s.listen(event, (e) => handler(e ? e.payload : null))).catch(() => () => {});
}
