// Memory of the program and of its web process over a long on-air run in the
// real window under Xvfb (not run by ctest; needs a built tree):
//   KELTRO_PRODUCT=build/dev/bin/keltro SOAK_SECONDS=3600 node bench/frontend/desktop_soak_bench.mjs
// 16 lists of 20 carts, the mixer open (SOAK_MIXER=0: closed), every 0.2-0.5 s
// a command on a random cart of a random list: by default a remote's UDP
// datagrams SELECT<list><row> then PLAY<list> (rows 1 to 20); with
// SOAK_DRIVE=click a click on the cart instead (rows 1 to 4, those in sight;
// "play on click" plays it, or stops it when it plays).
// Every SOAK_INTERVAL seconds (default 30) one line: elapsed seconds, then
// resident and private anonymous MiB of the program and of the web process.
// At the end (or on Ctrl+C): the growth of each in MiB per hour over the last
// 45 minutes (least squares; the last three quarters of a shorter run), and
// the lowest figures of each SOAK_WINDOW seconds (default 600), which show
// what stays once the garbage is collected, with the growth of the web
// process's lows fitted from the second window on (and, in a run of two
// hours or more, over the last hour alone; of three hours or more, over the
// last two as well). The page's memory is a
// sawtooth with a period of about a minute and a half on air, so the lows are
// taken from a reading every SOAK_FLOOR_INTERVAL seconds (default 5), which
// meets its floor more closely than the printed samples do.
// SOAK_PER_LIST sets the carts per list (default 20), SOAK_TONES how many
// tone files the rows share (default one per row), SOAK_CARDS the most cards
// in all: the largest board is SOAK_PER_LIST=625 SOAK_CARDS=9999 SOAK_TONES=20.
// The highest reading of the web process is printed at the end.
// BENCH_PROBE=1 runs the page probe beside it (see desktop_rig.mjs) and adds
// its element count and frames per second to each line.
import { startRig, stopRig, toggleMixer, clickCart, udpRemote } from './desktop_rig.mjs';
import { memoryMiB } from '../../tests/e2e/support/desktop.mjs';

const SECONDS = Number(process.env.SOAK_SECONDS ?? 3600);
const INTERVAL = Number(process.env.SOAK_INTERVAL ?? 30);
const WINDOW = Number(process.env.SOAK_WINDOW ?? 600);
const FLOOR_INTERVAL = Number(process.env.SOAK_FLOOR_INTERVAL ?? 5);
const TAIL = 2700;
const DRIVE = process.env.SOAK_DRIVE ?? 'udp';
const MIXER = process.env.SOAK_MIXER !== '0';
const LISTS = 16;
const PER_LIST = Number(process.env.SOAK_PER_LIST ?? 20);
const TONES = Number(process.env.SOAK_TONES ?? PER_LIST);
const MOST = Number(process.env.SOAK_CARDS ?? Infinity);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const pick = (n) => Math.floor(Math.random() * n);

const rig = await startRig({ lists: LISTS, perList: PER_LIST, tones: TONES, most: MOST });
await sleep(4000); // the first pre-load run
if (MIXER) toggleMixer(rig);
const remote = udpRemote(rig);
const samples = [];
const floors = [];
let stop = false;
process.on('SIGINT', () => { stop = true; });
process.on('SIGTERM', () => { stop = true; });

async function reading(t) {
  const taken = { t, p: await memoryMiB(rig.app.pid), w: await memoryMiB(rig.web) };
  floors.push(taken);
  return taken;
}

async function sample(t) {
  const { p, w } = await reading(t);
  samples.push({ t, p, w });
  const probe = rig.reports.at(-1);
  const seen = probe ? `  page: ${probe.elements} elements, ${probe.canvases} canvases, ${(probe.frames / 5).toFixed(0)} frames/s` : '';
  console.log(`${String(Math.round(t)).padStart(6)} s  program rss ${p.rss.toFixed(1)} anon ${p.anon.toFixed(1)}  web rss ${w.rss.toFixed(1)} anon ${w.anon.toFixed(1)} MiB${seen}`);
}

function slopePerHour(points) {
  const n = points.length;
  if (n < 2) return NaN;
  const mx = points.reduce((s, [x]) => s + x, 0) / n;
  const my = points.reduce((s, [, y]) => s + y, 0) / n;
  let num = 0;
  let den = 0;
  for (const [x, y] of points) {
    num += (x - mx) * (y - my);
    den += (x - mx) ** 2;
  }
  return (num / den) * 3600;
}

async function command() {
  const list = pick(LISTS);
  if (DRIVE === 'click') {
    clickCart(rig, list, pick(4));
    return;
  }
  const letter = String.fromCharCode(65 + list);
  await remote.send(`SELECT${letter}${String(pick(Math.min(PER_LIST, 99)) + 1).padStart(2, '0')}`);
  await remote.send(`PLAY${letter}`);
}

const t0 = performance.now();
const elapsed = () => (performance.now() - t0) / 1000;
let nextSample = 0;
let nextFloor = 0;
let commands = 0;
try {
  console.log(`soak for ${SECONDS} s, sample every ${INTERVAL} s, ${LISTS} lists x ${PER_LIST} carts, ` +
    `mixer ${MIXER ? 'open' : 'closed'}, driven by ${DRIVE === 'click' ? 'clicks' : 'UDP'}`);
  while (!stop && elapsed() < SECONDS && rig.app.exitCode === null) {
    if (elapsed() >= nextSample) {
      await sample(elapsed());
      nextSample += INTERVAL;
    } else if (elapsed() >= nextFloor) {
      await reading(elapsed());
    }
    while (nextFloor <= elapsed()) nextFloor += FLOOR_INTERVAL;
    await command();
    commands++;
    await sleep(200 + Math.random() * 300);
  }
  if (rig.app.exitCode === null) await sample(elapsed());
  else console.log(`the program ended with ${rig.app.exitCode}: ${rig.app.stderrText.slice(-2000)}`);
} finally {
  const end = samples.at(-1)?.t ?? 0;
  const tail = Math.min(TAIL, end * 0.75);
  const fitted = samples.filter((s) => s.t >= end - tail);
  const growth = (pick) => slopePerHour(fitted.map((s) => [s.t, pick(s)])).toFixed(1);
  const first = samples[0];
  const last = samples.at(-1);
  if (first && last) {
    console.log(`ran ${elapsed().toFixed(0)} s, ${commands} ${DRIVE === 'click' ? 'clicks' : 'SELECT and PLAY pairs'}`);
    const span = `last ${(tail / 60).toFixed(0)} min`;
    console.log(`program: anon ${first.p.anon.toFixed(1)} -> ${last.p.anon.toFixed(1)} MiB, ${span} ${growth((s) => s.p.anon)} MiB/h (rss ${growth((s) => s.p.rss)} MiB/h)`);
    console.log(`web process: anon ${first.w.anon.toFixed(1)} -> ${last.w.anon.toFixed(1)} MiB, ${span} ${growth((s) => s.w.anon)} MiB/h (rss ${growth((s) => s.w.rss)} MiB/h)`);
    const top = (pick) => Math.max(...floors.map(pick)).toFixed(1);
    console.log(`web process highest reading: anon ${top((s) => s.w.anon)} MiB, rss ${top((s) => s.w.rss)} MiB`);
    console.log(`lowest per ${WINDOW} s, read every ${FLOOR_INTERVAL} s (program anon, web anon, web rss):`);
    const lows = [];
    for (let from = 0; from < end; from += WINDOW) {
      const inside = floors.filter((s) => s.t >= from && s.t < from + WINDOW);
      if (inside.length === 0) continue;
      const low = (pick) => Math.min(...inside.map(pick));
      if (from > 0 && from + WINDOW <= end) lows.push([from, low((s) => s.w.anon)]);
      console.log(`  ${String(from).padStart(5)}-${String(Math.min(from + WINDOW, Math.round(end))).padEnd(5)} s  ${low((s) => s.p.anon).toFixed(1)}  ${low((s) => s.w.anon).toFixed(1)}  ${low((s) => s.w.rss).toFixed(1)} MiB`);
    }
    if (lows.length >= 2) {
      console.log(`web process lows (whole windows from the second on): ${slopePerHour(lows).toFixed(1)} MiB/h`);
    }
    // Whether the lows have levelled off: over the last hour in a run of two
    // hours or more, over the last two in a run of three hours or more.
    for (const hours of [1, 2]) {
      const lastLows = lows.filter(([from]) => from >= Math.round(end) - hours * 3600);
      if (end >= (hours + 1) * 3600 && lastLows.length >= 2) {
        console.log(`web process lows over the last ${hours === 1 ? 'hour' : `${hours} hours`}: ${slopePerHour(lastLows).toFixed(1)} MiB/h`);
      }
    }
  }
  await remote.close();
  await stopRig(rig);
}
