// Typing into a list name on the largest board, in the real window (not run
// by ctest):
//   node bench/frontend/typing_bench.mjs
// The test shell around the product's front-end (KELTRO_TEST_FRONTEND, by
// default build/release/bin/keltro_test_frontend) under Xvfb, a board of 16
// lists and 9,999 cards, Configuration open on its Lists tab (the page
// probe tests/app/shell/probes/typing_probe.js). Each round types "Drive
// Time 4x4" into one list's name at 10 keys a second (one X key press every
// 100 ms), each key a rename whose board comes back, then clicks the next
// list's name 0.3 s after the last key. Per key: from the press to the page
// taking in its input event, and to the frame drawn after it. Per round:
// whether every key is in the field it was typed into and the next field
// kept its name. BENCH_ROUNDS rounds (default 6).
import { execFileSync } from 'node:child_process';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import {
  startXvfb, scratchHome, startProgram, visibleWindow, waitFor, stopAll, removeHome, writeFile,
} from '../../tests/e2e/support/desktop.mjs';
import { makeBoard } from '../../tests/e2e/support/boards.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const root = join(here, '../..');
const SHELL = process.env.KELTRO_TEST_FRONTEND ?? join(root, 'build/release/bin/keltro_test_frontend');
const PROBE = join(root, 'tests/app/shell/probes/typing_probe.js');
const ROUNDS = Number(process.env.BENCH_ROUNDS ?? 6);
const CARDS = Number(process.env.BENCH_CARDS ?? 9999);
const TYPED = 'Drive Time 4x4';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const pct = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * p))];

const board = makeBoard(CARDS, { lists: 16, exists: false });
const scratch = await scratchHome('keltro-typing-');
await writeFile(join(scratch.data, 'library.json'), JSON.stringify(board));
const { xvfb, display } = await startXvfb({ size: '1400x900x24' });
let latest = null;
const app = startProgram(SHELL, scratch, display, {}, {
  args: ['--probe', PROBE],
  onLine: (line) => { if (line.startsWith('REPORT ')) latest = JSON.parse(line.slice(7)); },
});
const xdo = (...args) => execFileSync('xdotool', args, { env: { ...process.env, DISPLAY: display } });
const until = (check, what) => waitFor(() => latest && check(latest), 60000, what);

try {
  const window = await waitFor(() => visibleWindow(display), 60000, 'the window');
  await until((r) => r.fields.length === 16, 'the list names');
  const press = [];
  const toInput = [];
  const toFrame = [];
  let kept = 0;
  for (let round = 0; round < ROUNDS; round++) {
    // Lists 3 to 7, whose name fields and the next one show in the drawer.
    const field = 2 + (round % 5);
    const at = latest.fields[field];
    const next = latest.fields[field + 1];
    const nextName = next.value;
    xdo('mousemove', '--window', window, String(at.x), String(at.y), 'click', '1');
    await until((r) => r.focused === field, 'the focus');
    xdo('key', '--clearmodifiers', 'ctrl+a');
    const before = latest.inputs.length;
    await sleep(300);
    const sent = [];
    const start = Date.now();
    for (let k = 0; k < TYPED.length; k++) {
      const due = start + k * 100;
      while (Date.now() < due) await sleep(Math.max(0, due - Date.now()));
      sent.push(Date.now());
      xdo('type', '--delay', '0', TYPED[k]);
    }
    await sleep(300);
    xdo('mousemove', '--window', window, String(next.x), String(next.y), 'click', '1');
    const settled = await until((r) => r.focused === field + 1 && r.inputs.length >= before + TYPED.length &&
      r.names[field] === r.fields[field].value, 'the round to settle').then(() => true, () => false);
    const done = latest;
    const inputs = done.inputs.slice(before);
    const inField = inputs.filter((i) => i.field === field);
    const ok = done.fields[field].value === TYPED && done.fields[field + 1].value === nextName &&
      inField.length === TYPED.length;
    if (ok && settled) kept++;
    inField.forEach((input, k) => {
      if (k >= sent.length) return;
      toInput.push(input.at - sent[k]);
      if (input.drawn !== null) toFrame.push(input.drawn - sent[k]);
    });
    press.push(ok && settled ? 'kept' : `not kept (${done.fields[field].value} | ${done.fields[field + 1].value}, focus ${done.focused})`);
    if (!settled) break;
    // Back to the list's own name for the next rounds.
    xdo('mousemove', '--window', window, String(at.x), String(at.y), 'click', '1');
    await until((r) => r.focused === field, 'the focus');
    xdo('key', '--clearmodifiers', 'ctrl+a', 'BackSpace');
    xdo('mousemove', '--window', window, String(next.x), String(next.y), 'click', '1');
    await until((r) => r.focused === field + 1 && r.fields[field].value !== '' && r.names[field] === r.fields[field].value, 'the name back');
  }
  const line = (name, xs) => console.log(`${name.padEnd(40)} median ${pct(xs, 0.5).toFixed(0)} ms  p90 ${pct(xs, 0.9).toFixed(0)}  max ${Math.max(...xs).toFixed(0)}  (n=${xs.length})`);
  console.log(`typing ${TYPED.length} keys at 10 keys/s into a list name, ${CARDS} cards, ${ROUNDS} rounds`);
  line('key press to the input event', toInput);
  line('key press to the frame after it', toFrame);
  console.log(`keys within 100 ms of their press (frame): ${toFrame.filter((x) => x <= 100).length} of ${toFrame.length}`);
  console.log(`rounds with every key in its field: ${kept} of ${ROUNDS}  ${JSON.stringify(press)}`);
} finally {
  await stopAll(app, xvfb);
  await removeHome(scratch);
}
