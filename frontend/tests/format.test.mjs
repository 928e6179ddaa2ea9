import { test } from 'node:test';
import assert from 'node:assert/strict';
import { percentWidth } from '../src/lib/format.js';

test('percentWidth clamps to 0..100 and rounds to a tenth of a percent', () => {
  const cases = [
    [0, '0%'], [37.1234, '37.1%'], [37.16, '37.2%'], [99.96, '100%'], [100, '100%'],
    [120, '100%'], [-5, '0%'], [NaN, '0%'],
  ];
  for (const [percent, text] of cases) assert.equal(percentWidth(percent), text, `width of ${percent}`);
});
