import { test } from 'node:test';
import assert from 'node:assert/strict';
import { gainToPos, posToGain, gainText, stepGain, litSegments, TOP_GAIN, cleanGain } from '../src/lib/mixer/fader-law.js';

const dbGain = (db) => 10 ** (db / 20);

test('reference points of the law, both ways', () => {
  for (const [db, pos] of [[-60, 0.1084], [-40, 0.2066], [-20, 0.3936], [-6, 0.6181], [0, 0.75], [6, 0.8651], [10, 1]]) {
    assert.ok(Math.abs(gainToPos(dbGain(db)) - pos) < 5e-4, `${db} dB`);
    assert.ok(Math.abs(20 * Math.log10(posToGain(pos)) - db) < 0.02, `pos ${pos}`);
  }
  assert.ok(Math.abs(20 * Math.log10(posToGain(0.5)) + 12.6) < 0.05);
  assert.equal(gainToPos(0), 0);
  assert.equal(gainToPos(-1), 0);
  assert.equal(posToGain(0), 0);
  assert.equal(posToGain(-0.2), 0);
});

test('the law is monotonic and round-trips over the whole travel', () => {
  let last = -1;
  for (let i = 0; i <= 1000; i++) {
    const p = i / 1000;
    const g = posToGain(p);
    assert.ok(g > last || (i === 0 && g === 0), `monotonic at ${p}`);
    last = g;
    assert.ok(Math.abs(gainToPos(g) - p) < 1e-9, `round trip at ${p}`);
  }
  assert.ok(Math.abs(posToGain(1) - TOP_GAIN) < 1e-12);
  assert.ok(gainToPos(4) > 1);
});

test('texts, key steps and segments', () => {
  for (const [g, text] of [[0.0005, '\u2212\u221e dB'], [0.001, '\u2212\u221e dB'], [2, '+6 dB'], [1, '0 dB'], [TOP_GAIN, '+10 dB'], [0.5, '-6 dB'], [0.99, '0 dB']]) {
    assert.equal(gainText(g), text, String(g));
  }
  const db = (g) => Math.round(20 * Math.log10(g));
  assert.ok(Math.abs(stepGain(0, 1) - 0.001122) < 1e-6);
  assert.equal(stepGain(0, -1), 0);
  assert.equal(stepGain(dbGain(-59), -1), 0);
  assert.equal(db(stepGain(dbGain(-5), 10)), 5);
  assert.equal(stepGain(TOP_GAIN, 1), TOP_GAIN);
  assert.equal(db(stepGain(1, -10)), -10);
  for (const [level, lit] of [[-2.5, 12], [0, 12], [-22.5, 8], [-22.6, 7], [-57.5, 1], [-57.6, 0], [-125, 0]]) {
    assert.equal(litSegments(level), lit, String(level));
  }
  for (const [v, g] of [[NaN, 1], ['2', 1], [undefined, 1], [-3, 0], [9, 4], [0.5, 0.5]]) assert.equal(cleanGain(v), g);
});
