import { test } from 'node:test';
import assert from 'node:assert/strict';
import { formatTime, percentWidth } from '../src/lib/format.js';

test('percentWidth clamps to 0..100 and rounds to a tenth of a percent', () => {
  const cases = [
    [0, '0%'], [37.1234, '37.1%'], [37.16, '37.2%'], [99.96, '100%'], [100, '100%'],
    [120, '100%'], [-5, '0%'], [NaN, '0%'],
  ];
  for (const [percent, text] of cases) assert.equal(percentWidth(percent), text, `width of ${percent}`);
});

test('formatTime shows mm:ss.t with at least two digits of minutes, cut down to the tenth', () => {
  const cases = [
    [0, '00:00.0'], [99, '00:00.0'], [59999, '00:59.9'], [61234, '01:01.2'], [5999999, '99:59.9'],
    [6000000, '100:00.0'], [-5, '00:00.0'], [NaN, '00:00.0'], [undefined, '00:00.0'],
    [599999, '09:59.9'], [600000, '10:00.0'],
  ];
  // Twice over: a text kept from the first round is the same text.
  for (let round = 0; round < 2; round++) {
    for (const [ms, text] of cases) assert.equal(formatTime(ms), text, `time of ${ms}`);
  }
});
