// The shared screen: the video channel, the picture controls and the view
// modes; not built yet.

function setupVideo() {}

function resetVideo() {}

function onKeyframeReset() {}

function setupPictureControls() {}

function toggleMini() {}

function toggleDetails(el) {}

function togglePin(el) {}

function toggleFollow() {}

function startPoint() {}

function toggleFullscreen() {}

function toggleStats() {}

function toggleCtlMarker(el) {}
