// A smoke run of the front-end in the real WebKitGTK web view: the product
// under a private Xvfb shows its window only when the page's start-up has
// called show_main_window, and the window then holds the drawn frame.
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { mkdtemp, rm, mkdir } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { e2e } from './support/e2e-test.mjs';

const PRODUCT = process.env.KELTRO_PRODUCT;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function startXvfb() {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1400x900x24', '-nolisten', 'tcp'],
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

function visibleWindow(display) {
  try {
    return execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^Keltro$'],
      { env: { ...process.env, DISPLAY: display }, encoding: 'utf8' }).trim().split('\n')[0];
  } catch {
    return null;
  }
}

e2e('the page starts in the WebKitGTK web view, shows the window and draws the frame', async () => {
  const home = await mkdtemp(join(tmpdir(), 'keltro-webkit-'));
  const runtime = join(home, 'run');
  await mkdir(runtime, { mode: 0o700 });
  const { xvfb, display } = await startXvfb();
  const env = {
    ...process.env, DISPLAY: display, HOME: home, ProgramData: join(home, 'data'),
    XDG_RUNTIME_DIR: runtime, XDG_CONFIG_HOME: join(home, 'config'), XDG_CACHE_HOME: join(home, 'cache'),
    XDG_DATA_HOME: join(home, 'share'), WEBKIT_DISABLE_COMPOSITING_MODE: '1', NO_AT_BRIDGE: '1',
  };
  const app = spawn(PRODUCT, [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  app.stderr.on('data', (d) => { stderr += d; });
  try {
    let window = null;
    for (let i = 0; i < 300 && !window; i++) {
      await sleep(100);
      window = visibleWindow(display);
    }
    assert.ok(window, `the window never became visible: ${stderr.slice(-2000)}`);
    // Splash, start-up steps, then the frame: its bottom bar starts with the
    // update badge, a green (or, with an update waiting, red) button.
    const badge = () => {
      const shot = join(home, 'shot.png');
      execFileSync('import', ['-window', window, shot], { env });
      const text = execFileSync('convert', [shot, '-crop', '1x1+24+770', '-format', '%[fx:int(255*r)],%[fx:int(255*g)],%[fx:int(255*b)]', 'info:'],
        { encoding: 'utf8' });
      return text.split(',').map(Number);
    };
    let rgb = [0, 0, 0];
    const coloured = ([r, g, b]) => (g > 120 && r < 80 && b < 120) || (r > 180 && g < 80 && b < 80);
    for (let i = 0; i < 60 && !coloured(rgb); i++) {
      await sleep(250);
      rgb = badge();
    }
    assert.ok(coloured(rgb), `no update badge in the frame (pixel ${rgb})`);
    assert.equal(app.exitCode, null, 'the program ended');
  } finally {
    app.kill('SIGTERM');
    await sleep(200);
    if (app.exitCode === null) app.kill('SIGKILL');
    xvfb.kill('SIGTERM');
    await rm(home, { recursive: true, force: true });
  }
});
