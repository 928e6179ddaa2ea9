// The real program under a private Xvfb, for the window smoke test and the
// desktop benchmarks: a scratch home and data folder, the program's window
// found by name, its web process found among its children, and their CPU time
// and memory read from /proc.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtemp, rm, mkdir, readFile, readdir, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

const PAGE_SIZE_KB = 4;
const TICKS_PER_SECOND = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).trim()) || 100;

export async function startXvfb({ size = '1400x900x24' } = {}) {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', size, '-nolisten', 'tcp'],
    { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
  const display = await new Promise((resolve, reject) => {
    let text = '';
    xvfb.stdio[3].on('data', (d) => {
      text += d;
      if (text.includes('\n')) resolve(`:${text.trim()}`);
    });
    xvfb.on('exit', () => reject(new Error('Xvfb ended')));
  });
  return { xvfb, display };
}

/** The id of the visible window named "Keltro", or null. */
export function visibleWindow(display) {
  try {
    return execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^Keltro$'],
      { env: { ...process.env, DISPLAY: display }, encoding: 'utf8' }).trim().split('\n')[0] || null;
  } catch {
    return null;
  }
}

/** A scratch home with the data folder the program uses under it. */
export async function scratchHome(prefix = 'keltro-desktop-') {
  const home = await mkdtemp(join(tmpdir(), prefix));
  const runtime = join(home, 'run');
  await mkdir(runtime, { mode: 0o700 });
  const data = join(home, 'data', 'Pendrawick', 'Quorvalen', 'Keltro');
  await mkdir(data, { recursive: true });
  return { home, runtime, data };
}

/**
 * Starts the program; `env` adds to the scratch environment. Each line the
 * program writes on standard output goes to `onLine` when given.
 */
export function startProgram(product, { home, runtime }, display, env = {}, { args = [], onLine = null } = {}) {
  const fullEnv = {
    ...process.env, DISPLAY: display, HOME: home, ProgramData: join(home, 'data'),
    XDG_RUNTIME_DIR: runtime, XDG_CONFIG_HOME: join(home, 'config'), XDG_CACHE_HOME: join(home, 'cache'),
    XDG_DATA_HOME: join(home, 'share'), WEBKIT_DISABLE_COMPOSITING_MODE: '1', NO_AT_BRIDGE: '1', ...env,
  };
  const app = spawn(product, args, { env: fullEnv, stdio: ['ignore', onLine ? 'pipe' : 'ignore', 'pipe'] });
  if (onLine) createInterface({ input: app.stdout }).on('line', onLine);
  app.stderrText = '';
  app.stderr.on('data', (d) => {
    app.stderrText = (app.stderrText + d).slice(-20000);
  });
  app.env = fullEnv;
  return app;
}

/** Waits (polling, at most `ms`) for `probe` to answer something truthy. */
export async function waitFor(probe, ms, what) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

/** Pids of the direct children of `pid` whose command name starts with `prefix`. */
export async function childrenNamed(pid, prefix) {
  const found = [];
  for (const entry of await readdir('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = await readFile(`/proc/${entry}/stat`, 'utf8');
      const close = stat.lastIndexOf(')');
      const comm = stat.slice(stat.indexOf('(') + 1, close);
      const ppid = Number(stat.slice(close + 2).split(' ')[1]);
      if (ppid === pid && comm.startsWith(prefix)) found.push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  return found;
}

/** The web process of the program (WebKit's renderer child). */
export async function webProcessOf(pid) {
  const [web] = await childrenNamed(pid, 'WebKitWebProces');
  return web ?? null;
}

/** User plus system CPU seconds of a process so far. */
export async function cpuSeconds(pid) {
  const stat = await readFile(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return (Number(fields[11]) + Number(fields[12])) / TICKS_PER_SECOND;
}

/** Resident and private anonymous memory of a process, in MiB. */
export async function memoryMiB(pid) {
  const statm = (await readFile(`/proc/${pid}/statm`, 'utf8')).split(' ').map(Number);
  const rollup = await readFile(`/proc/${pid}/smaps_rollup`, 'utf8');
  const kb = (key) => Number(new RegExp(`^${key}:\\s+(\\d+)`, 'm').exec(rollup)?.[1] ?? 0);
  return { rss: (statm[1] * PAGE_SIZE_KB) / 1024, anon: kb('Anonymous') / 1024 };
}

/** A PNG of the window. */
export function screenshot(display, window, path) {
  execFileSync('import', ['-window', window, path], { env: { ...process.env, DISPLAY: display } });
  return path;
}

/** The colour of one pixel of a PNG as [r, g, b]. */
export function pixel(path, x, y) {
  const text = execFileSync('convert', [path, '-crop', `1x1+${x}+${y}`, '-format', '%[fx:int(255*r)],%[fx:int(255*g)],%[fx:int(255*b)]', 'info:'],
    { encoding: 'utf8' });
  return text.split(',').map(Number);
}

/** Clicks at window-relative coordinates. */
export function click(display, window, x, y) {
  // Pressed and released apart, as a hand does: the page's drag widget tells
  // a click from a drag by the time between them.
  execFileSync('xdotool', ['mousemove', '--window', window, String(x), String(y), 'mousedown', '1', 'sleep', '0.05', 'mouseup', '1'],
    { env: { ...process.env, DISPLAY: display } });
}

/** Ends the program (SIGTERM, then SIGKILL after 3 s) and Xvfb. */
export async function stopAll(app, xvfb) {
  if (app && app.exitCode === null) {
    const ended = new Promise((r) => app.once('exit', r));
    app.kill('SIGTERM');
    const timer = setTimeout(() => app.kill('SIGKILL'), 3000);
    await ended;
    clearTimeout(timer);
  }
  xvfb?.kill('SIGTERM');
}

export async function removeHome({ home }) {
  await rm(home, { recursive: true, force: true });
}

export { writeFile };
