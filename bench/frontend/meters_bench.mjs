// Meters under load in the browser harness (not run by ctest):
//   KELTRO_FRONTEND_DIST=build/frontend-dist node bench/frontend/meters_bench.mjs
// Sixteen lists each with a cart on air, cart status with new levels for every
// cart every 50 ms, the mixer open, for BENCH_SECONDS (default 60): frames
// dropped (animation-frame gaps longer than 1.5 frame intervals) and the
// page's main-thread CPU time per second of wall time.
import { openPage } from '../../tests/e2e/support/harness.mjs';
import { healthyNative } from '../../tests/e2e/support/start.mjs';
import { makeBoard } from '../../tests/e2e/support/boards.mjs';

const SECONDS = Number(process.env.BENCH_SECONDS ?? 60);
const board = makeBoard(160, { lists: 8 });
board.columns = Array.from({ length: 16 }, (_, i) => ({ id: `list-${i + 1}`, name: `List ${i + 1}` }));
board.cards.forEach((c, i) => { c.column = `list-${(i % 16) + 1}`; c.position = (Math.floor(i / 16) + 1) * 1000; });
const playing = board.cards.slice(0, 16).map((c) => c.id);

const h = await openPage(healthyNative({}, board));
await h.page.getByTestId('frame').waitFor({ timeout: 60000 });
if (process.env.BENCH_NO_MIXER !== '1') await h.page.getByTestId('mixer-toggle').click();
await h.page.waitForTimeout(1000);
const cdp = await h.page.context().newCDPSession(h.page);
await cdp.send('Performance.enable');
const taskTime = async () => (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'TaskDuration').value;

await h.page.evaluate(() => {
  window.__gaps = [];
  let last = performance.now();
  const tick = (t) => { window.__gaps.push(t - last); last = t; window.__raf = requestAnimationFrame(tick); };
  window.__raf = requestAnimationFrame(tick);
});
const cpu0 = await taskTime();
const t0 = Date.now();
let n = 0;
while (Date.now() - t0 < SECONDS * 1000) {
  n++;
  for (const [i, id] of playing.entries()) {
    const level = -30 + 25 * Math.sin(n / 7 + i);
    h.emit('cart-status', { cellId: id, state: 'playing', positionMs: n * 50, durationMs: 600000, levelL: level, levelR: level - 3 });
  }
  await new Promise((r) => setTimeout(r, 50));
}
const cpu1 = await taskTime();
const wall = (Date.now() - t0) / 1000;
const gaps = await h.page.evaluate(() => { cancelAnimationFrame(window.__raf); return window.__gaps; });
const interval = [...gaps].sort((a, b) => a - b)[Math.floor(gaps.length / 2)];
const dropped = gaps.reduce((sum, g) => sum + (g > interval * 1.5 ? Math.round(g / interval) - 1 : 0), 0);
console.log(`16 lists on air with meters, ${wall.toFixed(0)} s: ${gaps.length} frames, ${dropped} dropped (frame interval ${interval.toFixed(1)} ms)`);
console.log(`page main-thread CPU time: ${(((cpu1 - cpu0) / wall) * 1000).toFixed(1)} ms per second`);
await h.close();
