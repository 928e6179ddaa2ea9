// Memory of the program and of its web process over a long on-air run in the
// real window under Xvfb (not run by ctest; needs a built tree):
//   KELTRO_PRODUCT=build/dev/bin/keltro SOAK_SECONDS=3600 node bench/frontend/desktop_soak_bench.mjs
// 16 lists of 20 carts, the mixer open, "play on click" on, a click every
// 0.2-0.5 s on a random cart of a random list (rows 1 to 4, those in sight): it
// arms and plays the cart, or stops it when it plays. Every SOAK_INTERVAL seconds (default 30)
// one line: elapsed seconds, then resident and private anonymous MiB of the
// program and of the web process. At the end (or on Ctrl+C) the growth of each
// over the second half of the run in MiB per hour (least squares).
import { startRig, stopRig, toggleMixer, clickCart } from './desktop_rig.mjs';
import { memoryMiB } from '../../tests/e2e/support/desktop.mjs';

const SECONDS = Number(process.env.SOAK_SECONDS ?? 3600);
const INTERVAL = Number(process.env.SOAK_INTERVAL ?? 30);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const rig = await startRig({ lists: 16, perList: 20 });
await sleep(4000); // the first pre-load run
toggleMixer(rig);
const samples = [];
let stop = false;
process.on('SIGINT', () => { stop = true; });
process.on('SIGTERM', () => { stop = true; });

async function sample(t) {
  const p = await memoryMiB(rig.app.pid);
  const w = await memoryMiB(rig.web);
  samples.push({ t, p, w });
  console.log(`${String(Math.round(t)).padStart(6)} s  program rss ${p.rss.toFixed(1)} anon ${p.anon.toFixed(1)}  web rss ${w.rss.toFixed(1)} anon ${w.anon.toFixed(1)} MiB`);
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

const t0 = performance.now();
const elapsed = () => (performance.now() - t0) / 1000;
let nextSample = 0;
let plays = 0;
try {
  console.log(`soak for ${SECONDS} s, sample every ${INTERVAL} s, 16 lists x 20 carts, mixer open`);
  while (!stop && elapsed() < SECONDS && rig.app.exitCode === null) {
    if (elapsed() >= nextSample) {
      await sample(elapsed());
      nextSample += INTERVAL;
    }
    clickCart(rig, Math.floor(Math.random() * 16), Math.floor(Math.random() * 4));
    plays++;
    await sleep(200 + Math.random() * 300);
  }
  if (rig.app.exitCode === null) await sample(elapsed());
  else console.log(`the program ended with ${rig.app.exitCode}: ${rig.app.stderrText.slice(-2000)}`);
} finally {
  const half = samples.filter((s) => s.t >= elapsed() / 2);
  const growth = (pick) => slopePerHour(half.map((s) => [s.t, pick(s)])).toFixed(1);
  const first = samples[0];
  const last = samples[samples.length - 1];
  if (first && last) {
    console.log(`ran ${elapsed().toFixed(0)} s, ${plays} clicks on carts`);
    console.log(`program: anon ${first.p.anon.toFixed(1)} -> ${last.p.anon.toFixed(1)} MiB, second half ${growth((s) => s.p.anon)} MiB/h (rss ${growth((s) => s.p.rss)} MiB/h)`);
    console.log(`web process: anon ${first.w.anon.toFixed(1)} -> ${last.w.anon.toFixed(1)} MiB, second half ${growth((s) => s.w.anon)} MiB/h (rss ${growth((s) => s.w.rss)} MiB/h)`);
  }
  await stopRig(rig);
}
