// Front-end timings in the browser harness (not run by ctest):
//   KELTRO_FRONTEND_DIST=build/frontend-dist node bench/frontend/board_bench.mjs
// Start to first paint and to the board shown (empty and 9,999 cards), a whole
// "board" event of 9,999 cards until the next painted frame, an arming click
// until the armed frame is painted, a drag across lists until the redraw after
// the native answer, and the page's memory with 9,999 cards. The native side is
// scripted, so the figures are the page's own.
import { openPage } from '../../tests/e2e/support/harness.mjs';
import { healthyNative } from '../../tests/e2e/support/start.mjs';
import { makeBoard, firstSelection } from '../../tests/e2e/support/boards.mjs';

const RUNS = Number(process.env.BENCH_RUNS ?? 5);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const report = (name, xs, unit = 'ms') => console.log(`${name.padEnd(48)} median ${median(xs).toFixed(1)} ${unit}  (min ${Math.min(...xs).toFixed(1)}, max ${Math.max(...xs).toFixed(1)}, n=${xs.length})`);

const paintMarks = () => {
  window.__marks = {};
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) if (e.name === 'first-paint') window.__marks.firstPaint = e.startTime;
  }).observe({ type: 'paint', buffered: true });
  new MutationObserver(() => {
    if (window.__marks.board === undefined && document.querySelector('[data-testid=frame]') &&
        !document.querySelector('[data-testid=splash]')) {
      requestAnimationFrame(() => setTimeout(() => { window.__marks.board = performance.now(); }, 0));
    }
  }).observe(document, { subtree: true, childList: true });
};

function boardNative(board, extra = {}) {
  return healthyNative({
    preload_track: () => null,
    board_arm: (a) => ({ ok: true, selection: { ...firstSelection(board), [a.columnId]: a.cardId } }),
    ...extra,
  }, board);
}

async function startUp(cards) {
  const first = [];
  const shown = [];
  for (let i = 0; i < RUNS; i++) {
    const h = await openPage(boardNative(makeBoard(cards)), { init: [paintMarks] });
    await h.page.waitForFunction(() => window.__marks.board !== undefined, null, { timeout: 60000 });
    const m = await h.page.evaluate(() => window.__marks);
    first.push(m.firstPaint);
    shown.push(m.board);
    await h.close();
  }
  report(`start to first paint (${cards} cards)`, first);
  report(`start to board shown (${cards} cards)`, shown);
}

/** Time from `act` (run in the page) to the frame after `done` holds. */
const untilPainted = (h, act, done) => h.page.evaluate(async ([actSrc, doneSrc]) => {
  const act = new Function(actSrc);
  const done = new Function(doneSrc);
  const t0 = performance.now();
  await act();
  while (!done()) await new Promise((r) => setTimeout(r, 0));
  await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  return performance.now() - t0;
}, [act, done]);

async function onBigBoard() {
  const board = makeBoard(9999);
  let answerBoard = board;
  const native = boardNative(board, {
    board_apply: (a, n) => {
      const next = structuredClone(answerBoard);
      const card = next.cards.find((c) => c.id === a.op.id);
      card.column = a.op.column;
      card.position = -Date.now();
      answerBoard = next;
      n.emit('board', next);
      return { board: next, ok: true, moved: 0, id: null, selection: firstSelection(next) };
    },
  });
  const h = await openPage(native);
  await h.page.getByTestId('frame').waitFor({ timeout: 60000 });
  await h.page.waitForTimeout(1500);

  const replace = [];
  for (let i = 0; i < RUNS; i++) {
    const next = makeBoard(9999);
    next.cards.forEach((c) => { c.label = `${c.label} v${i}`; });
    const text = JSON.stringify({ event: 'board', payload: next });
    replace.push(await untilPainted(h,
      `window.__keltroHarnessDeliver(JSON.parse(${JSON.stringify(text)}))`,
      `return document.querySelector('[data-card-id="card-1"] .title span').textContent.endsWith(' v${i}')`));
  }
  report('board event of 9,999 cards to next frame', replace);

  const arm = [];
  for (let i = 0; i < RUNS; i++) {
    const id = `card-${17 + 8 * i}`;
    arm.push(await untilPainted(h,
      `document.querySelector('[data-card-id="${id}"] .title').click()`,
      `return document.querySelector('[data-card-id="${id}"]').dataset.armed === 'true'`));
  }
  report('arming click to armed frame (9,999 cards)', arm);

  const move = [];
  for (let i = 0; i < RUNS; i++) {
    const id = `card-${1 + 8 * i}`;
    move.push(await untilPainted(h,
      `window.__keltro.invoke('board_apply', { op: { op: 'moveCard', id: '${id}', column: 'list-2', before: null } })
         .then((r) => window.__keltroBenchLast = r)`,
      `return document.querySelector('[data-card-id="${id}"]')?.closest('[data-column-id]')?.dataset.columnId === 'list-2'`));
  }
  report('move across lists to redraw after the answer', move);

  const cdp = await h.page.context().newCDPSession(h.page);
  await cdp.send('HeapProfiler.collectGarbage');
  await cdp.send('Performance.enable');
  const { metrics } = await cdp.send('Performance.getMetrics');
  const get = (n) => metrics.find((m) => m.name === n)?.value ?? 0;
  console.log(`${'page memory with 9,999 cards'.padEnd(48)} JS heap ${(get('JSHeapUsedSize') / 1048576).toFixed(1)} MiB, DOM nodes ${get('Nodes')}`);
  await h.close();
}

await startUp(0);
await startUp(9999);
await onBigBoard();
