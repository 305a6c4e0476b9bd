// `playKnockChime()`: the two-note chime of a knock or a Ready match, made
// with Web Audio; silent where the page has no audio.

const CHIME_NOTES = [[660, 0], [880, 0.18]];  // [Hz, start in s]

export function playKnockChime() {
  const Ctx = window.AudioContext || window.webkitAudioContext;
  if (!Ctx) return;
  let ctx;
  try {
    ctx = new Ctx();
    const t0 = ctx.currentTime;
    for (const [freq, start] of CHIME_NOTES) {
      const at = t0 + start;
      const osc = ctx.createOscillator();
      const gain = ctx.createGain();
      osc.type = 'sine';
      osc.frequency.value = freq;
      gain.gain.setValueAtTime(0.0001, at);
      gain.gain.exponentialRampToValueAtTime(0.12, at + 0.02);
      gain.gain.exponentialRampToValueAtTime(0.0001, at + 0.35);
      osc.connect(gain);
      gain.connect(ctx.destination);
      osc.start(at);
      osc.stop(at + 0.4);
    }
  } catch (e) {
    // A page without a working audio output stays silent.
  }
  if (ctx) setTimeout(() => ctx.close().catch(() => { /* the context goes with the page */ }), 1200);
}
