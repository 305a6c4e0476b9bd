// `HVApp`: what the feature scripts loaded after this one may use.

function publishApp() {
  window.HVApp = Object.freeze({
    invoke,
    listen,
    esc,
    nice,
    toast,
    announce,
    openModal,
    closeModal,
    icon,
    state: () => lastState,
    meta: () => (joined ? { sid: joined.sid, title: joined.title } : null),
    view: () => currentView,
    show,
    sessions: () => (sessionList ? JSON.parse(JSON.stringify(sessionList)) : null),
    user: () => Object.assign({}, signedUser || {}),
    avHtml,
    userAv,
    // The Before you join join, as every Join button of the lobby.
    join: (sid, title, options) => prejoin(sid, title, options),
    reloadSessions: (quiet) => reloadSessions(quiet),
    leaveNow,
    setCamGate: (gate) => setCamGate(gate),
    setReadyRoom: (on) => setReadyRoom(on),
    rerender: renderState,
    elapsedSince,
    isMac,
    MOD,
    acctKey: ak,
  });
}
