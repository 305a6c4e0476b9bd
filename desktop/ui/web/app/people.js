// People, hands and the host role; not built yet.

function giveHost(el) {}

function promoteListener(el) {}

function permitVoice(el) {}

function voiceVolumeRow(el) {}

function stopHosting() {}

function toggleHostRule(el) {}

function markHostGivingUp() {}

function setReadyRoom(on) {}
