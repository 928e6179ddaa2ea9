// A smoke run of the front-end in the real WebKitGTK web view: the product
// under a private Xvfb shows its window only when the page's start-up has
// called show_main_window, and the window then holds the drawn frame.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { e2e } from './support/e2e-test.mjs';
import {
  startXvfb, scratchHome, startProgram, visibleWindow, screenshot, pixel, stopAll, removeHome,
} from './support/desktop.mjs';

const PRODUCT = process.env.KELTRO_PRODUCT;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

e2e('the page starts in the WebKitGTK web view, shows the window and draws the frame', async () => {
  const scratch = await scratchHome('keltro-webkit-');
  const { xvfb, display } = await startXvfb();
  const app = startProgram(PRODUCT, scratch, display);
  try {
    let window = null;
    for (let i = 0; i < 300 && !window; i++) {
      await sleep(100);
      window = visibleWindow(display);
    }
    assert.ok(window, `the window never became visible: ${app.stderrText.slice(-2000)}`);
    // Splash, start-up steps, then the frame: its bottom bar starts with the
    // update badge, a green (or, with an update waiting, red) button.
    const badge = () => pixel(screenshot(display, window, join(scratch.home, 'shot.png')), 24, 770);
    let rgb = [0, 0, 0];
    const coloured = ([r, g, b]) => (g > 120 && r < 80 && b < 120) || (r > 180 && g < 80 && b < 80);
    for (let i = 0; i < 60 && !coloured(rgb); i++) {
      await sleep(250);
      rgb = badge();
    }
    assert.ok(coloured(rgb), `no update badge in the frame (pixel ${rgb})`);
    assert.equal(app.exitCode, null, 'the program ended');
  } finally {
    await stopAll(app, xvfb);
    await removeHome(scratch);
  }
});
