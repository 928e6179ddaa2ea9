import { test } from 'node:test';
import assert from 'node:assert/strict';
import { PeakMotion, SILENCE_DB } from '../src/lib/meter/peak-meter.js';
import { drawPeakMeter } from '../src/lib/meter/draw-meter.js';

// Runs the motion in 10 ms frames from `from` to `to` ms.
function run(m, from, to) {
  for (let t = from + 10; t <= to; t += 10) m.step(0.01, t);
}

test('held at -3 dB then silenced: the peak holds 1.5 s, then falls at 12 dB/s while the bar falls at 11.7 dB/s', () => {
  const m = new PeakMotion();
  m.feed(-3, 0);
  assert.equal(m.bar, -3);
  assert.equal(m.peak, -3);
  m.feed(SILENCE_DB, 0);
  run(m, 0, 1000);
  assert.ok(Math.abs(m.bar - (-3 - 11.7)) < 1e-6, `bar ${m.bar}`);
  assert.equal(m.peak, -3);
  run(m, 1000, 2500);
  assert.ok(Math.abs(m.peak - (-3 - 12 * 1.0)) < 0.2, `peak ${m.peak}`);
  assert.ok(m.peak >= m.bar);
  assert.equal(m.resting, false);
  // Once below the scale nothing moves any more: the meter is at rest.
  run(m, 2500, 8000);
  assert.equal(m.bar, SILENCE_DB);
  assert.equal(m.peak, SILENCE_DB);
  assert.equal(m.resting, true);
});

test('a steady input is at rest; a louder one raises bar and peak at once; a quieter one lets the bar fall to it only', () => {
  const m = new PeakMotion();
  m.feed(-20, 0);
  m.step(0.01, 10);
  assert.equal(m.resting, true);
  m.feed(-10, 20);
  assert.deepEqual([m.bar, m.peak], [-10, -10]);
  m.feed(-12, 30);
  run(m, 30, 1000);
  assert.equal(m.bar, -12);
  assert.equal(m.peak, -10);
  run(m, 1000, 3000);
  assert.equal(m.peak, -12);
  assert.equal(m.resting, true);
  m.feed(Number.NaN, 3000);
  assert.equal(m.input, SILENCE_DB);
});

// A 2D context that records the rectangles filled, with the colour of each.
function recorder() {
  const rects = [];
  return {
    rects,
    fillStyle: '',
    fillRect(x, y, w, h) { rects.push({ colour: this.fillStyle, x, y, w, h }); },
  };
}

test('drawing: the zones lit from the bottom up to the bar, the peak line in its zone colour, ticks every 6 dB', () => {
  // 8 x 120 device pixels: 2 px per dB, -60 dB at y 120 and 0 dB at y 0.
  const ctx = recorder();
  drawPeakMeter(ctx, 8, 120, -18, -2, 1);
  const of = (colour) => ctx.rects.filter((r) => r.colour === colour);
  const spans = (colour) => of(colour).map(({ y, h }) => [Math.round(y * 1e6) / 1e6, Math.round(h * 1e6) / 1e6]);
  assert.deepEqual(spans('#000'), [[0, 120]]);
  assert.deepEqual(spans('#22c55e'), [[36, 84]], 'green lit from -60 to -18 dB');
  assert.deepEqual(of('#facc15'), [], 'yellow not lit');
  assert.deepEqual(spans('#ef4444'), [[4, 2]], 'a red peak line at -2 dB');
  assert.equal(of('rgba(255,255,255,0.28)').length, 22, '11 ticks at both edges');
  // Silence: only the dim zones and the ticks, no peak line.
  const quiet = recorder();
  drawPeakMeter(quiet, 8, 120, SILENCE_DB, SILENCE_DB, 1);
  assert.deepEqual(quiet.rects.filter((r) => ['#22c55e', '#facc15', '#ef4444'].includes(r.colour)), []);
});
