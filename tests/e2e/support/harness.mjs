// The browser harness: Debian's Chromium driven by playwright-core, the page
// served from the built assets, and the page bridge relayed to a native side
// (the headless command host, or a scripted fake for faults a real host cannot
// show). Every test gets its own browser, profile and native side.
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { mkdtemp, rm, readFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { folderAssets } from './assets.mjs';

const here = dirname(fileURLToPath(import.meta.url));
// playwright-core comes with the front-end's npm packages.
const { chromium } = createRequire(join(here, '../../../frontend/package.json'))('playwright-core');
export const ORIGIN = 'http://keltro.app';
export const CHROMIUM = process.env.KELTRO_CHROMIUM ?? '/usr/bin/chromium';
export const DIST = process.env.KELTRO_FRONTEND_DIST;

const FLAGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

/**
 * Opens the page against a native side. `native` has start(deliver), send(id,
 * cmd, args), assets (optional: path -> {body, type}) and close().
 */
export async function openPage(native, { viewport = { width: 1280, height: 800 }, deviceScaleFactor = 1, storage = null, init = [] } = {}) {
  const profile = await mkdtemp(join(tmpdir(), 'keltro-e2e-profile-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: FLAGS,
    viewport,
    deviceScaleFactor,
  });
  const errors = [];
  const warnings = [];
  const assets = native.assets ?? folderAssets(DIST);

  await context.route('**/*', async (route) => {
    const url = new URL(route.request().url());
    if (url.origin !== ORIGIN) return route.abort();
    const found = await assets(decodeURIComponent(url.pathname));
    if (!found) return route.fulfill({ status: 404, body: '' });
    return route.fulfill({ status: 200, contentType: found.type, body: found.body });
  });

  const page = context.pages()[0] ?? (await context.newPage());
  page.on('pageerror', (e) => errors.push(`page error: ${e.message}`));
  page.on('console', (msg) => {
    if (msg.type() === 'error') errors.push(`console error: ${msg.text()}`);
    if (msg.type() === 'warning') warnings.push(msg.text());
  });

  let chain = Promise.resolve();
  const deliver = (message) => {
    chain = chain
      // Sent as JSON text, as the shell does: large boards cross the protocol fast.
      .then(() => page.evaluate((text) => window.__keltroHarnessDeliver(JSON.parse(text)), JSON.stringify(message)))
      .catch(() => {});
    return chain;
  };
  await page.exposeBinding('__keltroHarnessSend', (_source, id, cmd, args, sentAt) => {
    native.send(id, cmd, args, sentAt);
  });
  if (storage) {
    await page.addInitScript((entries) => {
      for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v);
    }, storage);
  }
  for (const script of init) await page.addInitScript(script);
  await page.addInitScript({ content: await readFile(join(here, 'bridge-init.js'), 'utf8') });
  await native.start(deliver);
  await page.goto(`${ORIGIN}/index.html`);

  return {
    page,
    errors,
    warnings,
    native,
    /** Native file drag-and-drop as the shell reports it, at a CSS-pixel point. */
    async dragDrop(type, paths, { x, y }) {
      const ratio = await page.evaluate(() => window.devicePixelRatio);
      await deliver({ event: 'drag-drop', payload: { type, paths, position: { x: x * ratio, y: y * ratio } } });
    },
    emit: (event, payload) => deliver({ event, payload }),
    async close() {
      await context.close().catch(() => {});
      await native.close?.();
      await rm(profile, { recursive: true, force: true });
    },
  };
}

/** Waits until the start-up has shown the frame. */
export async function frameShown(h) {
  await h.page.getByTestId('frame').waitFor({ timeout: 20000 });
}

/** Opens the page on a native side, runs the body, checks that the page
 * logged no errors, and closes it whatever happened. */
export async function withPage(native, options, body) {
  const h = await openPage(native, options);
  try {
    await body(h);
    assert.deepEqual(h.errors, [], 'the page logged errors');
  } finally {
    await h.close();
  }
}

/** The same, with the body run once the start-up has shown the frame. */
export async function withFrame(native, body, options = {}) {
  await withPage(native, options, async (h) => {
    await frameShown(h);
    await body(h);
  });
}
