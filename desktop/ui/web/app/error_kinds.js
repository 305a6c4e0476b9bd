// @ts-check
// What a page does with each kind of failure the core names beside its
// text; the text itself is only shown. The core's table of kinds is checked
// against this one by a test, so a kind cannot be added or renamed on one
// side only.

export const ERROR_KIND_ACTIONS = Object.freeze({
  signed_out: 'sign_in',        // the stored sign-in is gone: show sign-in
  no_session: 'session_gone',   // the session ended under the command
  network: 'retry',             // the service was not reached
  not_answering: 'retry',       // a timed command gave up waiting
  task_failed: 'retry',         // a timed command's work failed
  blocked_file: 'blocked',      // the chat takes no file of this kind
  upload_refused: 'restart',    // the service refused the upload as begun
  no_invite: 'gone',            // the invitation is no longer there
  no_request: 'gone',           // the contact request is no longer there
  session_ended: 'gone',        // the session has ended
});

// The kind the core named for a failed command, or '' for none.
export function errorKind(error) {
  const kind = error && typeof error === 'object' ? error.kind : null;
  return typeof kind === 'string' && Object.hasOwn(ERROR_KIND_ACTIONS, kind) ? kind : '';
}

// What to do with a failed command: one of the actions above, or 'show'.
export function errorAction(error) {
  const kind = errorKind(error);
  return kind ? ERROR_KIND_ACTIONS[kind] : 'show';
}
