import { test } from 'node:test';
import assert from 'node:assert/strict';
import { PeakMotion, SILENCE_DB } from '../src/lib/meter/peak-meter.js';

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
