// Cameras; not built yet.

function camOff() {}

function setCamGate(gate) {}

function toggleCams() {}
