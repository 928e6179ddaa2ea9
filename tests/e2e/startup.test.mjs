// Start-up behind the splash, the transport and the shared state, against a
// scripted native side (rejections, silence and malformed input on demand).
import { e2e } from './support/e2e-test.mjs';
import assert from 'node:assert/strict';
import { openPage, frameShown, withPage } from './support/harness.mjs';
import { FakeNative } from './support/fake-native.mjs';
import { healthyNative } from './support/start.mjs';

// Records every width of the splash bar and the moment the frame appears.
const recordSplash = () => {
  window.__splash = { values: [], frameAt: null, fullAt: null };
  new MutationObserver((records) => {
    const s = window.__splash;
    for (const r of records) {
      if (r.attributeName !== 'aria-valuenow') continue;
      const v = Number(r.target.getAttribute('aria-valuenow'));
      // Each record's old value is a width the bar had, so none is missed.
      const old = Number(r.oldValue);
      if (s.values[s.values.length - 1] !== old) s.values.push(old);
      if (v === 100 && s.fullAt === null) s.fullAt = performance.now();
      s.last = v;
    }
    if (!s.frameAt && document.querySelector('[data-testid=frame]')) {
      s.frameAt = performance.now();
      if (s.values[s.values.length - 1] !== s.last) s.values.push(s.last);
    }
  }).observe(document, { subtree: true, childList: true, attributes: true, attributeOldValue: true, attributeFilter: ['aria-valuenow'] });
};

e2e('with every command rejected the splash walks all steps and the frame shows the load error', async () => {
  const native = new FakeNative({ '*': () => { throw 'refused by test'; } });
  const h = await openPage(native, { init: [recordSplash] });
  try {
    await frameShown(h);
    assert.equal(native.calls[0].cmd, 'show_main_window');
    await h.page.getByText('Could not load the board — changes are not being saved. Restart the app.').waitFor();
    assert.equal(await h.page.getByTestId('card-count').textContent(), '0 carts');
    const startup = native.calls.map((c) => c.cmd).filter((c) => !['app_version'].includes(c));
    assert.deepEqual(startup.slice(0, 5), ['show_main_window', 'get_ui_settings', 'load_settings', 'get_audio_settings', 'board_load']);
    assert.ok(h.warnings.some((w) => w.startsWith('board load failed')));
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});

e2e('the splash reaches each step in order and the frame follows 280 ms after the full bar', async () => {
  // Slow answers so every step is seen on the bar.
  const slow = (value) => () => new Promise((r) => setTimeout(() => r(value), 60));
  const native = healthyNative({
    get_ui_settings: slow({}),
    load_settings: slow({}),
    get_audio_settings: slow({ listVolumes: {} }),
    get_library_settings: slow({ importPath: null }),
    check_update: slow({ available: false, current: '1', latest: '1', url: '', sha256: '' }),
  });
  const h = await openPage(native, { init: [recordSplash] });
  try {
    await frameShown(h);
    const s = await h.page.evaluate(() => window.__splash);
    assert.deepEqual(s.values.filter((v) => v >= 15), [15, 25, 50, 80, 85, 100]);
    assert.ok(s.frameAt - s.fullAt >= 270, `frame after ${s.frameAt - s.fullAt} ms`);
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});

e2e('invalid stored appearance and settings keep the defaults; unknown and malformed events are ignored', async () => {
  const native = healthyNative({
    load_settings: () => ({
      theme: 'neon', mode: 'LIGHT', language: 42,
      retrigger: { mode: 'explode', rampDbPerSec: 'fast', rightClick: 'stop' }, playOnClick: 'yes',
    }),
    get_ui_settings: () => ({ show_mixer: 'no', board_always_locked: 1 }),
  });
  await withPage(native, { storage: { 'rnx.theme': 'bogus', 'rnx.mode': 'Light', 'rnx.locale': 'xx' } }, async (h) => {
    await frameShown(h);
    const root = await h.page.evaluate(() => ({
      theme: document.documentElement.dataset.theme,
      mode: document.documentElement.dataset.mode,
      lang: document.documentElement.lang,
    }));
    assert.deepEqual(root, { theme: 'illetes', mode: 'dark', lang: 'en' });
    // Malformed switches fall back to their defaults: the mixer toggle shows, the padlock works.
    await h.page.getByTestId('mixer-toggle').waitFor();
    assert.equal(await h.page.getByTestId('lock').isDisabled(), false);
    await h.emit('no-such-event', { x: 1 });
    await h.emit('cart-status', null);
    await h.emit('selection', 'garbage');
    await h.emit('board', 17);
    await h.emit('volume', []);
    await h.emit('remote-play', { cellId: 5 });
    await h.page.getByTestId('frame').waitFor();
    assert.equal(await h.page.getByTestId('card-count').textContent(), '0 carts');
  });
});

e2e('a start-up command that never answers does not hold the splash; its late step is skipped', async () => {
  const native = healthyNative({ get_ui_settings: 'hang' });
  await withPage(native, {}, async (h) => {
    await frameShown(h);
    assert.ok(h.warnings.some((w) => w.includes('ui switches')));
    assert.equal(await h.page.getByTestId('card-count').textContent(), '12 carts');
  });
});

e2e('choosing themes quickly saves theme, mode and language once, 400 ms after the last change', async () => {
  const native = healthyNative();
  await withPage(native, {}, async (h) => {
    await frameShown(h);
    // The page's timers run only when the test moves its clock: however
    // slowly the machine takes the three choices, no quiet period passes
    // between them.
    await h.page.clock.install();
    await h.page.clock.pauseAt(await h.page.evaluate(() => Date.now() + 1000));
    // Three choices in one burst, through the picker. A message round trip
    // lets the picker open between the clicks without a timer.
    await h.page.evaluate(async () => {
      const tick = () => new Promise((r) => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => r();
        channel.port2.postMessage(0);
      });
      for (const id of ['alaro', 'deia', 'sineu']) {
        document.querySelector('[data-testid=theme-picker]').click();
        await tick();
        document.querySelector(`[data-theme-id=${id}]`).click();
        await tick();
      }
    });
    const stored = await h.page.evaluate(() => [
      document.documentElement.dataset.theme, localStorage.getItem('rnx.theme'), localStorage.getItem('rnx.mode'),
    ]);
    assert.deepEqual(stored, ['sineu', 'sineu', 'dark']);
    // The saves the page has sent so far: any sent before a later command
    // reaches the native side before that command does.
    const savesSent = async () => {
      await h.page.evaluate(() => window.__keltro.invoke('app_version'));
      return native.callsOf('save_settings').map((c) => c.args);
    };
    await h.page.clock.runFor(399);
    assert.deepEqual(await savesSent(), []);
    await h.page.clock.runFor(1);
    await native.waitFor('save_settings');
    await h.page.clock.runFor(2000);
    assert.deepEqual(await savesSent(), [{ settings: { theme: 'sineu', mode: 'dark', language: 'en' } }]);
  });
});

e2e('an arm answer older than a selection event does not bring back a stale armed card', async () => {
  const native = healthyNative({
    // Another thread (a UDP SELECT) arms card-9 while this call is in flight;
    // the call's own answer carries the selection it saw before.
    board_arm: async (args, n) => {
      await n.emit('selection', { 'list-1': 'card-9' });
      return { ok: true, selection: { 'list-1': args.cardId } };
    },
  });
  await withPage(native, {}, async (h) => {
    await frameShown(h);
    await h.page.locator('[data-card-id="card-1"]').click({ position: { x: 60, y: 60 } });
    await native.waitFor('board_arm');
    assert.equal(await h.page.locator('[data-card-id="card-9"]').getAttribute('data-armed'), 'true');
    assert.equal(await h.page.locator('[data-card-id="card-1"]').getAttribute('data-armed'), 'false');
  });
});
