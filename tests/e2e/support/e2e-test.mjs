// `e2e(name, body)` declares one browser test. ctest runs each test of a file
// as its own entry (KELTRO_E2E_INDEX picks it), so slow browser starts spread
// over the parallel test run; without the variable every test of the file runs.
import { test } from 'node:test';

let index = 0;
const only = process.env.KELTRO_E2E_INDEX;

export function e2e(name, body) {
  const mine = index++;
  test(name, { skip: only !== undefined && Number(only) !== mine }, body);
}
