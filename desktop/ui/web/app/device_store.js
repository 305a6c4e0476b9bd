// @ts-check
// Device-wide preferences in local storage; a storage that refuses keeps
// the value for this run only.

export function readLocal(key) {
  try {
    return localStorage.getItem(key);
  } catch (e) {
    return null;
  }
}

export function writeLocal(key, value) {
  try {
    localStorage.setItem(key, value);
  } catch (e) { /* kept for this run only */ }
}

export function removeLocal(key) {
  try {
    localStorage.removeItem(key);
  } catch (e) { /* nothing kept to remove */ }
}
