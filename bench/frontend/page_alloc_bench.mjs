// What the page's JavaScript allocates on air, in the browser harness against
// the headless command host (not run by ctest; needs a built tree):
//   KELTRO_FRONTEND_DIST=build/release/frontend-dist KELTRO_COMMAND_HOST=build/release/bin/keltro_command_host \
//     node bench/frontend/page_alloc_bench.mjs
// 16 lists of 8 carts (tones of 2 to 6 s) in a window large enough to show
// every cart, the mixer open (BENCH_NO_MIXER=1: closed); each list plays one
// cart after another with a gap of up to 3 s (about a dozen on air at any
// time; BENCH_IDLE=1: none). The host's real cart-status events reach the page
// in batches, as the shell delivers them. For BENCH_SECONDS (default 40) the
// engine's sampling heap profiler counts every allocation, collected young or
// old: the bytes allocated per second and per status, then the top BENCH_TOP (default 25) sites by the bytes
// they allocate themselves and, with their callers, the page functions under
// which the bytes were allocated. Allocations outside the page's own scripts
// (the harness's evaluated delivery, its parsing and compiling, the engine's
// callbacks) are counted apart.
// BENCH_PROFILE=<file> keeps the sampled profile. The sites read best
// against a front-end built with `vite build --minify false`.
import { mkdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { openPage, frameShown } from '../../tests/e2e/support/harness.mjs';
import { HostNative } from '../../tests/e2e/support/host-native.mjs';
import { writeTone } from '../../tests/e2e/support/audio.mjs';

const SECONDS = Number(process.env.BENCH_SECONDS ?? 40);
const TOP = Number(process.env.BENCH_TOP ?? 25);
const IDLE = process.env.BENCH_IDLE === '1';
const LISTS = 16;
const PER_LIST = 8;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const native = new HostNative();
const data = await native.prepare();
const audio = join(data, 'audio');
await mkdir(audio);
const columns = Array.from({ length: LISTS }, (_, i) => ({ id: `list-${i + 1}`, name: `List ${i + 1}` }));
const cards = [];
for (let row = 0; row < PER_LIST; row++) {
  const seconds = 2 + (row % 5);
  const file = await writeTone(join(audio, `row-${row + 1}.wav`), { seconds, hz: 220 + row * 20 });
  for (const col of columns) {
    cards.push({
      id: `card-${col.id}-${row + 1}`, label: `Cart ${row + 1}`, column: col.id, artist: 'Bench',
      filePath: file, durationMs: seconds * 1000, position: (row + 1) * 1000,
    });
  }
}
// The host keeps its files in the vendor's and the product's folders.
const store = join(data, 'Pendrawick', 'Quorvalen', 'Keltro');
await mkdir(store, { recursive: true });
await writeFile(join(store, 'library.json'), JSON.stringify({ columns, cards }));

const h = await openPage(native, { viewport: { width: 32 + LISTS * 284, height: 1600 } });
await frameShown(h);
// As the shell does, what the host writes meanwhile reaches the page in one
// evaluated script, not one script per message.
let queue = [];
native.deliver = (message) => {
  if (queue.length === 0) {
    setImmediate(() => {
      const text = JSON.stringify(queue);
      queue = [];
      h.page.evaluate((t) => { for (const m of JSON.parse(t)) window.__keltroHarnessDeliver(m); }, text).catch(() => {});
    });
  }
  queue.push(message);
};
await h.page.locator(`[data-card-id="${cards.at(-1).id}"]`).waitFor({ timeout: 60000 });
if (process.env.BENCH_NO_MIXER !== '1') {
  await h.page.getByTestId('mixer-toggle').click();
  await h.page.getByTestId('strip').first().waitFor();
}

// Plays through the host's stdin under control ids, so the page sees the
// events and none of the calls.
let playId = 0;
const play = (card) => native.child.stdin.write(`${JSON.stringify({
  id: `harness-play-${playId++}`, cmd: 'cart_play',
  args: { cellId: card.id, columnId: card.column, filePath: card.filePath, durationMs: card.durationMs },
})}\n`);
let running = !IDLE;
const loops = columns.map(async (col, l) => {
  const mine = cards.filter((c) => c.column === col.id);
  let k = l % PER_LIST;
  await sleep(l * 150);
  while (running) {
    const card = mine[k++ % mine.length];
    play(card);
    await sleep(card.durationMs + 300 + Math.random() * 3000);
  }
});
await sleep(IDLE ? 2000 : 8000);

const cdp = await h.page.context().newCDPSession(h.page);
await cdp.send('HeapProfiler.enable');
await cdp.send('HeapProfiler.collectGarbage');
const onAir = await h.page.evaluate(() => document.querySelectorAll('[data-playing=true]').length);
await cdp.send('HeapProfiler.startSampling', {
  samplingInterval: 4096, includeObjectsCollectedByMinorGC: true, includeObjectsCollectedByMajorGC: true,
});
const statuses = () => native.events.filter((e) => e.event === 'cart-status').length;
const statuses0 = statuses();
const t0 = performance.now();
let most = onAir;
while (performance.now() - t0 < SECONDS * 1000) {
  await sleep(1000);
  most = Math.max(most, await h.page.evaluate(() => document.querySelectorAll('[data-playing=true]').length));
}
const { profile } = await cdp.send('HeapProfiler.stopSampling');
const wall = (performance.now() - t0) / 1000;
const statusCount = statuses() - statuses0;
running = false;

// Every node's self size, with its stack from the root.
const selfAt = new Map();
const underAt = new Map();
let total = 0;
let harness = 0;
const siteOf = (f) => `${f.functionName || '(anonymous)'} ${f.url ? f.url.replace(/^.*\//, '') : '(no url)'}:${f.lineNumber + 1}:${f.columnNumber + 1}`;
// The page's own scripts come from the served assets; the rest is the harness's evaluate.
const fromPage = (f) => /\/assets\//.test(f.url);
function walk(node, stack) {
  const here = [...stack, node.callFrame];
  if (node.selfSize > 0) {
    total += node.selfSize;
    if (!here.some(fromPage)) harness += node.selfSize;
    const self = siteOf(node.callFrame);
    selfAt.set(self, (selfAt.get(self) ?? 0) + node.selfSize);
    const seen = new Set();
    for (const f of here) {
      if (!fromPage(f)) continue;
      const site = siteOf(f);
      if (seen.has(site)) continue;
      seen.add(site);
      underAt.set(site, (underAt.get(site) ?? 0) + node.selfSize);
    }
  }
  for (const child of node.children) walk(child, here);
}
walk(profile.head, []);

const kb = (bytes) => `${(bytes / wall / 1024).toFixed(1)} KiB/s`;
console.log(`${IDLE ? 'nothing playing' : `on air (${onAir} carts at the start, at most ${most})`}, mixer ${process.env.BENCH_NO_MIXER === '1' ? 'closed' : 'open'}, ${wall.toFixed(0)} s`);
console.log(`allocated: ${kb(total)} in all, ${kb(total - harness)} by the page's scripts, ${kb(harness)} outside them`);
if (statusCount > 0) {
  console.log(`${(statusCount / wall).toFixed(0)} statuses/s; by the page's scripts ${((total - harness) / statusCount).toFixed(0)} bytes per status`);
}
const show = (title, map) => {
  console.log(title);
  for (const [site, bytes] of [...map].sort((a, b) => b[1] - a[1]).slice(0, TOP)) console.log(`  ${kb(bytes).padStart(13)}  ${site}`);
};
show('by site (self):', selfAt);
show('by page function (with callees):', underAt);
if (process.env.BENCH_PROFILE) await writeFile(process.env.BENCH_PROFILE, JSON.stringify(profile));
await Promise.all(loops);
await h.close();
