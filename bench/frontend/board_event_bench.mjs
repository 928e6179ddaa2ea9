// The page's cost of taking in one "board" event, as a list rename brings it
// (not run by ctest):
//   KELTRO_FRONTEND_DIST=build/release/frontend-dist node bench/frontend/board_event_bench.mjs
// On boards of 640, 5,000 and 9,999 cards, in Chromium with a scripted native
// side: one keystroke in a list name comes back as a board event and the
// rename's answer, whose board is the same snapshot. Measured in the page:
//   - "event": parsing the event's text and the page's handling of it, until
//     its reactive updates have run;
//   - "keystroke": the whole delivery of the keystroke as the shell hands it
//     over (the event and the answer in one text), parsed and taken in;
//   - "to frame": from the delivery to the next painted frame.
// KELTRO_BENCH_DELIVERY chooses how the keystroke is delivered: "full" (the
// default; the answer repeats the board's text), "ref" (the answer refers to
// the event's board) or "runs" (as the shell sends a rename now: the event
// carries only the lists and refers to the card runs the page has, which the
// bridge takes again, and the answer refers to the event).
// BENCH_RUNS (default 20) deliveries per board size.
import { openPage } from '../../tests/e2e/support/harness.mjs';
import { healthyNative } from '../../tests/e2e/support/start.mjs';
import { makeBoard, firstSelection } from '../../tests/e2e/support/boards.mjs';

const RUNS = Number(process.env.BENCH_RUNS ?? 20);
const SIZES = (process.env.BENCH_SIZES ?? '640,5000,9999').split(',').map(Number);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const p90 = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length * 0.9)];
const report = (name, xs) => console.log(
  `${name.padEnd(44)} median ${median(xs).toFixed(1)} ms  p90 ${p90(xs).toFixed(1)}  (min ${Math.min(...xs).toFixed(1)}, max ${Math.max(...xs).toFixed(1)}, n=${xs.length})`);

// In the page: delivers `text` (a JSON array of shell items: [name, payload]
// for an event, [ticket, ok, value, load] for an answer) the way the shell's
// bridge takes it in, and answers the times.
function deliverInPage(text) {
  return new Promise((resolve) => {
    const t0 = performance.now();
    const items = JSON.parse(text);
    const parsed = performance.now() - t0;
    for (const item of items) {
      if (typeof item[0] === 'number') continue;
      const payload = item[1];
      // Runs of 128 cards the bridge keeps from the board before.
      if (item[0] === 'board' && payload.cards.length === 0 && window.__benchRuns) payload.cards = window.__benchRuns.flat();
      else if (item[0] === 'board') {
        window.__benchRuns = [];
        for (let i = 0; i < payload.cards.length; i += 128) window.__benchRuns.push(payload.cards.slice(i, i + 128));
      }
      window.__keltroHarnessDeliver({ event: item[0], payload });
    }
    // The page's reactive updates run as a microtask after the handlers.
    queueMicrotask(() => {
      const handled = performance.now() - t0;
      requestAnimationFrame(() => setTimeout(() => resolve({ parsed, handled, frame: performance.now() - t0 }), 0));
    });
  });
}

async function onBoard(cards) {
  const board = makeBoard(cards, { lists: 16 });
  const native = healthyNative({}, board);
  const h = await openPage(native, { viewport: { width: 1600, height: 900 } });
  await h.page.getByTestId('frame').waitFor({ timeout: 60000 });
  await h.page.waitForTimeout(1000);
  const eventCost = [];
  const parse = [];
  const keystroke = [];
  const frame = [];
  for (let i = 0; i < RUNS; i++) {
    const next = structuredClone(board);
    next.columns[4].name = `Drive Time ${'x'.repeat(i % 12)}`;
    const boardText = JSON.stringify(next);
    const answerTail = `,"ok":true,"moved":0,"id":null,"selection":${JSON.stringify(firstSelection(next))}}`;
    // The event alone.
    const alone = await h.page.evaluate(deliverInPage, `[["board",${boardText}]]`);
    eventCost.push(alone.handled);
    parse.push(alone.parsed);
    // The keystroke as the shell delivers it: the event and the answer, whose
    // board the bridge receives by reference to the event when the native
    // side sends it so (KELTRO_BENCH_ANSWER=ref), else in full.
    next.columns[4].name += '!';
    const again = JSON.stringify(next);
    const delivery = process.env.KELTRO_BENCH_DELIVERY ?? 'full';
    const answer = delivery === 'full'
      ? `[1,true,{"board":${again}${answerTail},"0"]`
      : `[1,true,{"board":null${answerTail},"0",[0,"board"]]`;
    const event = delivery === 'runs' ? JSON.stringify({ columns: next.columns, cards: [] }) : again;
    const both = await h.page.evaluate(deliverInPage, `[["board",${event}],${answer}]`);
    keystroke.push(both.handled);
    frame.push(both.frame);
  }
  const shown = await h.page.evaluate(() => document.querySelectorAll('[data-testid=column]')[4]?.getAttribute('aria-label'));
  if (!shown?.startsWith('Drive Time')) throw new Error(`the rename was not shown: ${shown}`);
  report(`board event, ${cards} cards`, eventCost);
  report(`  of which parsing its text`, parse);
  report(`keystroke delivery, ${cards} cards`, keystroke);
  report(`keystroke delivery to frame, ${cards} cards`, frame);
  await h.close();
}

for (const n of SIZES) await onBoard(n);
