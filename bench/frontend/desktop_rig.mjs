// The real program under Xvfb for the desktop benchmarks: a private sound
// server, a data folder holding a board of `lists` x `perList` carts (tones of
// 2 to 6 s, one file per row shared by the lists) with "play on click" on and
// the UDP command port on a free port, the window as wide as the board so
// every list shows, the frame drawn, clicks on the mixer toggle and on carts
// as a presenter makes them, and UDP commands as a remote sends them.
import { execFileSync } from 'node:child_process';
import { createSocket } from 'node:dgram';
import { mkdir } from 'node:fs/promises';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { writeTone } from '../../tests/e2e/support/audio.mjs';
import {
  startXvfb, scratchHome, startProgram, visibleWindow, waitFor, webProcessOf, screenshot, pixel, click, stopAll,
  removeHome, writeFile,
} from '../../tests/e2e/support/desktop.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const root = join(here, '../..');
export const PRODUCT = process.env.KELTRO_PRODUCT ?? join(root, 'build/dev/bin/keltro');
// With BENCH_PROBE=1 the test shell around the product's front-end runs in its
// place with page_probe.js watching the page; its reports go to `rig.reports`
// and, with BENCH_PROBE_LOG=1, to the console.
const PROBE = process.env.BENCH_PROBE === '1';
const PROBE_SHELL = process.env.KELTRO_TEST_FRONTEND ?? join(dirname(PRODUCT), 'keltro_test_frontend');
// Board geometry of the page: lists 270 px wide 14 px apart from x 16, first
// card at y 190, cards 130 px high 8 px apart.
const LIST_X = (i) => 16 + i * 284 + 135;
const CARD_Y = (row) => 190 + row * 138 + 40;

// A UDP port free at this moment, for the program's command listener (each
// rig its own, so that rigs can run side by side).
async function freeUdpPort() {
  const socket = createSocket('udp4');
  await new Promise((resolve, reject) => socket.bind(0, '127.0.0.1', resolve).once('error', reject));
  const { port } = socket.address();
  await new Promise((resolve) => socket.close(resolve));
  return port;
}

function startPulse() {
  const out = execFileSync(join(root, 'scripts/pulse-server'), ['start'], { encoding: 'utf8' });
  const env = {};
  for (const m of out.matchAll(/^export (\w+)=(.*)$/gm)) env[m[1]] = m[2];
  return env;
}

function stopPulse(env) {
  try {
    execFileSync(join(root, 'scripts/pulse-server'), ['stop'], { env: { ...process.env, ...env } });
  } catch {
    // already gone
  }
}

async function writeBoard(scratch, lists, perList, udpPort, tones, most) {
  const audio = join(scratch.home, 'audio');
  execFileSync('mkdir', ['-p', audio]);
  const files = [];
  for (let row = 0; row < tones; row++) {
    files.push(await writeTone(join(audio, `row-${row + 1}.wav`), { seconds: 2 + (row % 5), hz: 220 + row * 20 }));
  }
  const columns = Array.from({ length: lists }, (_, i) => ({ id: `list-${i + 1}`, name: `List ${i + 1}` }));
  const cards = [];
  for (let l = 0; l < lists; l++) {
    for (let row = 0; row < perList && cards.length < most; row++) {
      const tone = row % tones;
      cards.push({
        id: `card-${l + 1}-${row + 1}`, label: `Cart ${row + 1}`, column: columns[l].id, artist: '',
        filePath: files[tone], durationMs: (2 + (tone % 5)) * 1000, position: (row + 1) * 1000,
      });
    }
  }
  await writeFile(join(scratch.data, 'library.json'), JSON.stringify({ columns, cards }));
  await writeFile(join(scratch.data, 'settings.json'),
    JSON.stringify({ playOnClick: true, udp: { port: udpPort, enabled: true } }));
}

async function writeWindowState(scratch, width, height) {
  const folder = join(scratch.home, 'config', 'ch.pendrawick.quorvalen.keltro');
  await mkdir(folder, { recursive: true });
  await writeFile(join(folder, '.window-state.json'),
    JSON.stringify({ main: { width, height, x: 0, y: 0, maximized: false, fullscreen: false, visible: true, decorated: true } }));
}

/**
 * Starts everything; answers the rig. `tones`: how many tone files the rows
 * share (row r plays tone r modulo `tones`; by default one per row); `most`:
 * at most that many cards (the last list gets fewer).
 */
export async function startRig({ lists = 16, perList = 40, tones = perList, most = Infinity } = {}) {
  const pulse = startPulse();
  const scratch = await scratchHome('keltro-bench-');
  const udpPort = await freeUdpPort();
  await writeBoard(scratch, lists, perList, udpPort, Math.min(tones, perList), most);
  const width = Math.max(1280, 32 + lists * 284);
  const height = 1000;
  await writeWindowState(scratch, width, height);
  const { xvfb, display } = await startXvfb({ size: `${width + 100}x${height + 100}x24` });
  const reports = [];
  const startedAt = performance.now();
  const onLine = (line) => {
    if (!line.startsWith('REPORT ')) return;
    const report = { t: (performance.now() - startedAt) / 1000, ...JSON.parse(line.slice(7)) };
    reports.push(report);
    if (process.env.BENCH_PROBE_LOG === '1') console.log(`probe ${JSON.stringify(report)}`);
  };
  const app = PROBE
    ? startProgram(PROBE_SHELL, scratch, display, pulse, { args: ['--probe', join(here, 'page_probe.js')], onLine })
    : startProgram(PRODUCT, scratch, display, pulse);
  const rig = { pulse, scratch, xvfb, display, app, lists, width, height, reports, udpPort, startedAt };
  try {
    rig.window = await waitFor(() => visibleWindow(display), 60000, 'the window');
    // The frame is drawn once the bottom bar's update badge shows (green or red).
    const shot = join(scratch.home, 'start.png');
    await waitFor(() => {
      const [r, g, b] = pixel(screenshot(display, rig.window, shot), 24, height - 30);
      return (g > 120 && r < 80 && b < 120) || (r > 180 && g < 80 && b < 80);
    }, 60000, 'the frame');
    rig.web = await waitFor(() => webProcessOf(app.pid), 10000, 'the web process');
  } catch (e) {
    await stopRig(rig);
    throw new Error(`${e.message}\n${app.stderrText.slice(-3000)}`);
  }
  return rig;
}

/** The bottom bar's mixer toggle, in its centre. */
export function toggleMixer(rig) {
  click(rig.display, rig.window, Math.round(rig.width / 2), rig.height - 14);
}

/** A click on a cart (list and row from 0; rows 0 to 3 show with the mixer open): plays or stops it. */
export function clickCart(rig, list, row) {
  click(rig.display, rig.window, LIST_X(list), CARD_Y(row));
}

/** A UDP remote: `send('SELECTA01')` sends one datagram to the program's command port. */
export function udpRemote(rig) {
  const socket = createSocket('udp4');
  return {
    send: (text) => new Promise((resolve, reject) =>
      socket.send(text, rig.udpPort, '127.0.0.1', (e) => (e ? reject(e) : resolve()))),
    close: () => new Promise((resolve) => socket.close(resolve)),
  };
}

export function shot(rig, name) {
  return screenshot(rig.display, rig.window, join(rig.scratch.home, name));
}

export async function stopRig(rig) {
  await stopAll(rig.app, rig.xvfb);
  stopPulse(rig.pulse);
  if (process.env.BENCH_KEEP !== '1') await removeHome(rig.scratch);
}
