// The drawing of one canvas peak meter, -60 dB at the bottom and 0 dB at the
// top: a black ground, three dim zones, the same zones lit from the bottom up
// to the bar, a 2 px peak line in the colour of its zone, and tick marks every
// 6 dB at both edges. It runs on animation frames, so it allocates nothing.
import { meterFraction, FLOOR_DB } from './peak-meter.js';

// The zones bottom to top: from dB, to dB, dim and lit colour.
const ZONE_FROM = [-60, -18, -3];
const ZONE_TO = [-18, -3, 0];
const ZONE_DIM = ['rgba(34,197,94,0.20)', 'rgba(250,204,21,0.20)', 'rgba(239,68,68,0.20)'];
const ZONE_LIT = ['#22c55e', '#facc15', '#ef4444'];
const TICK = 'rgba(255,255,255,0.28)';

const yOf = (db, h) => h * (1 - meterFraction(db));

/** The pixel row a level shows at on a meter `h` device pixels high (-1 below the scale). */
export const meterRow = (db, h) => (db > FLOOR_DB ? Math.round(yOf(db, h)) : -1);

/** Draws a meter of `w` x `h` device pixels at `scale` device pixels per CSS pixel. */
export function drawPeakMeter(ctx, w, h, bar, peak, scale) {
  ctx.fillStyle = '#000';
  ctx.fillRect(0, 0, w, h);
  const barTop = yOf(bar, h);
  for (let z = 0; z < ZONE_FROM.length; z++) {
    const top = yOf(ZONE_TO[z], h);
    const bottom = yOf(ZONE_FROM[z], h);
    ctx.fillStyle = ZONE_DIM[z];
    ctx.fillRect(0, top, w, bottom - top);
    const litTop = Math.max(barTop, top);
    if (litTop < bottom) {
      ctx.fillStyle = ZONE_LIT[z];
      ctx.fillRect(0, litTop, w, bottom - litTop);
    }
  }
  if (peak > FLOOR_DB) {
    ctx.fillStyle = peak > -3 ? ZONE_LIT[2] : peak > -18 ? ZONE_LIT[1] : ZONE_LIT[0];
    ctx.fillRect(0, Math.min(h - 2 * scale, yOf(peak, h)), w, 2 * scale);
  }
  ctx.fillStyle = TICK;
  const tick = Math.max(1, Math.round(3 * scale));
  for (let db = -60; db <= 0; db += 6) {
    const ty = Math.min(h - scale, Math.round(yOf(db, h)));
    ctx.fillRect(0, ty, tick, scale);
    ctx.fillRect(w - tick, ty, tick, scale);
  }
}
