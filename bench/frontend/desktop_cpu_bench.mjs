// CPU of the program and of its web process in the real window under Xvfb, on
// a board of 16 lists x 40 carts (not run by ctest; needs a built tree):
//   KELTRO_PRODUCT=build/dev/bin/keltro node bench/frontend/desktop_cpu_bench.mjs
// Each state is measured over BENCH_SECONDS (default 30) after a 5 s settle:
// idle with the mixer closed, idle with the mixer open, busy on-air use (with
// "play on click", a click on a random cart every 0.2-0.5 s, mixer open), then
// idle again with the mixer open and closed once the page has come to rest:
// every cart ended (the longest is 6 s) and every meter fallen (1.5 s of peak
// hold, then up to 60 dB at 12 dB/s). The first state waits for the end of
// the start-up (the pre-load of every card); both waits are reported. Figures are percent of one core.
// With BENCH_PROBE=1 (see desktop_rig.mjs) each state also shows what the page
// did meanwhile: animation frames per second and the animations running.
import { startRig, stopRig, toggleMixer, clickCart, shot } from './desktop_rig.mjs';
import { cpuSeconds } from '../../tests/e2e/support/desktop.mjs';

const SECONDS = Number(process.env.BENCH_SECONDS ?? 30);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const rig = await startRig({ lists: 16, perList: 40 });
const pids = { program: rig.app.pid, web: rig.web };

async function measure(label, during = null) {
  await sleep(5000);
  const before = { program: await cpuSeconds(pids.program), web: await cpuSeconds(pids.web) };
  const t0 = performance.now();
  let stop = false;
  const work = during ? during(() => stop) : null;
  await sleep(SECONDS * 1000);
  stop = true;
  await work;
  const wall = (performance.now() - t0) / 1000;
  const pct = async (k) => ((((await cpuSeconds(pids[k])) - before[k]) / wall) * 100).toFixed(1);
  console.log(`${label.padEnd(34)} program ${(await pct('program')).padStart(5)} %   web process ${(await pct('web')).padStart(5)} %${seen(t0, wall)}`);
}

// What the page probe saw between `t0` and `t0 + wall` seconds.
function seen(t0, wall) {
  const from = (t0 - rig.startedAt) / 1000;
  const inside = rig.reports.filter((r) => r.t > from + 5 && r.t <= from + wall + 0.5);
  if (inside.length === 0) return '';
  const frames = inside.reduce((n, r) => n + r.frames, 0);
  const animations = [...new Set(inside.flatMap((r) => r.animations))];
  return `   page ${(frames / (inside.length * 5)).toFixed(1)} frames/s${animations.length ? `, animations: ${animations.join(' ')}` : ''}`;
}

async function busy(stopped) {
  while (!stopped()) {
    clickCart(rig, Math.floor(Math.random() * 16), Math.floor(Math.random() * 4));
    await sleep(200 + Math.random() * 300);
  }
}

// Waits `lead` ms, then for a whole second in which the web process used
// under 2% of a core and the program under 5% (its start-up pre-load of
// every card, or the carts and meters of the busy state, done), and says how
// long after `since` that was. A program that never rests is reported after 60 s.
async function cameToRest(lead, since) {
  const t0 = performance.now();
  await sleep(lead);
  const both = async () => ({ program: await cpuSeconds(pids.program), web: await cpuSeconds(pids.web) });
  let last = await both();
  for (;;) {
    await sleep(1000);
    const now = await both();
    const rested = now.web - last.web < 0.02 && now.program - last.program < 0.05;
    last = now;
    const after = (performance.now() - t0) / 1000;
    if (rested || after > 60) {
      console.log(`${''.padEnd(34)} ${rested ? 'at rest' : 'still busy'} ${after.toFixed(1)} s after ${since}`);
      return;
    }
  }
}

try {
  console.log(`${SECONDS} s per state, 16 lists x 40 carts`);
  await cameToRest(0, 'the first frame');
  await measure('idle, mixer closed');
  toggleMixer(rig);
  await measure('idle, mixer open');
  if (process.env.BENCH_SHOTS === '1') console.log(`screenshot: ${shot(rig, 'mixer-open.png')}`);
  await measure('busy on air, mixer open', busy);
  // The longest cart and the meters' fall take 12.5 s.
  await cameToRest(12500, 'the last click');
  await measure('idle again, mixer open');
  toggleMixer(rig);
  await measure('idle again, mixer closed');
} finally {
  await stopRig(rig);
}
