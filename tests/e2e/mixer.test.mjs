// The mixer panel: faders sent at a bounded rate and stored on release, volume
// events ordered by sequence number and held back while the user holds a
// fader, the stored levels at start, and the strip meters.
import assert from 'node:assert/strict';
import { e2e } from './support/e2e-test.mjs';
import { withFrame } from './support/harness.mjs';
import { healthyNative } from './support/start.mjs';
import { HostNative } from './support/host-native.mjs';
import { makeBoard } from './support/boards.mjs';

async function withMixer(native, body) {
  await withFrame(native, async (h) => {
    await h.page.getByTestId('mixer-toggle').click();
    await h.page.getByTestId('strip').first().waitFor();
    // The panel slides in: pointer tests aim at where the faders come to rest.
    await h.page.waitForFunction(() => document.querySelector('[data-testid=mixer]')?.getAnimations().length === 0);
    await body(h);
  });
}

const faderValue = (h, i = 0) => h.page.getByTestId('fader-value').nth(i).textContent();
const waitValue = (h, text, i = 0) => h.page.waitForFunction(([t, n]) =>
  document.querySelectorAll('[data-testid=fader-value]')[n]?.textContent === t, [text, i]);

/** A native side answering set_list_volume with rising sequence numbers. */
function volumeNative(extra = {}) {
  let seq = 0;
  return healthyNative({
    set_list_volume: async ({ volume }) => {
      await new Promise((r) => setTimeout(r, 5));
      return { volume, seq: ++seq };
    },
    ...extra,
  });
}

e2e('a steady drag sends live levels at most every 33 ms and one stored level at release; a remote change during the hold wins after it', async () => {
  const native = volumeNative();
  await withMixer(native, async (h) => {
    const box = await h.page.getByTestId('fader').first().boundingBox();
    const x = box.x + box.width / 2;
    await h.page.mouse.move(x, box.y + box.height * 0.3);
    await h.page.mouse.down();
    for (let i = 0; i <= 60; i++) {
      await h.page.mouse.move(x, box.y + box.height * (0.3 + (0.5 * i) / 60));
      await h.page.waitForTimeout(16);
      if (i === 30) await native.emit('volume', { listId: 'list-1', volume: 0.5, seq: 1000 });
    }
    // The fader stays in the user's hand while held.
    assert.notEqual(await faderValue(h), '-6 dB');
    await h.page.mouse.up();
    // The stored level follows the answer to the last live one.
    await native.waitForCall('set_list_volume', (a) => a.persist);
    const sends = native.callsOf('set_list_volume');
    assert.ok(sends.length > 5, `only ${sends.length} sends`);
    assert.ok(sends.every((s) => s.args.listId === 'list-1'));
    assert.deepEqual(sends.map((s) => s.args.persist), [...Array(sends.length - 1).fill(false), true]);
    for (let i = 1; i < sends.length - 1; i++) {
      // Timed on the page's clock: arrivals here can bunch on a loaded machine.
      const gap = sends[i].sentAt - sends[i - 1].sentAt;
      assert.ok(gap >= 25, `sends ${i - 1} and ${i} only ${gap} ms apart`);
    }
    // The remote level's seq (1000) is newer than the release answer's.
    await waitValue(h, '-6 dB');
    // An older event is ignored; a newer one moves the fader.
    await native.emit('volume', { listId: 'list-1', volume: 1, seq: 999 });
    await native.emit('volume', { listId: 'list-1', volume: 2, seq: 1001 });
    await waitValue(h, '+6 dB');
  });
});

e2e('a drag that starts while the last release is being stored sends its moves at once, and keeps its level when the store answers', async () => {
  let seq = 0;
  let stored;
  const written = new Promise((r) => { stored = r; });
  let held = 0;
  const native = healthyNative({
    set_list_volume: async ({ volume, persist }) => {
      // The first stored level waits for its write (a slow disk).
      if (persist && held++ === 0) await written;
      return { volume, seq: ++seq };
    },
  });
  const made = async (what, done) => {
    const start = Date.now();
    while (!done()) {
      if (Date.now() - start > 15000) throw new Error(what);
      await new Promise((r) => setTimeout(r, 20));
    }
  };
  await withMixer(native, async (h) => {
    const box = await h.page.getByTestId('fader').first().boundingBox();
    const x = box.x + box.width / 2;
    const at = (f) => box.y + box.height * f;
    const drag = async (from, to) => {
      await h.page.mouse.move(x, at(from));
      await h.page.mouse.down();
      for (let i = 1; i <= 15; i++) {
        await h.page.mouse.move(x, at(from + ((to - from) * i) / 15));
        await h.page.waitForTimeout(16);
      }
    };
    await drag(0.3, 0.4);
    await h.page.mouse.up();
    await made('no stored level', () => native.callsOf('set_list_volume').some((c) => c.args.persist));
    const before = native.callsOf('set_list_volume').length;
    // The next drag's moves go out while the store is still unanswered.
    await drag(0.4, 0.7);
    await made('no live move during the store', () =>
      native.callsOf('set_list_volume').slice(before).some((c) => !c.args.persist));
    assert.equal(held, 1);
    const shown = await faderValue(h);
    stored();
    await h.page.mouse.up();
    await native.waitForCall('set_list_volume', (a) => a.persist && held === 2);
    // The user's newer level stands: the late answer of the first store
    // does not pull the fader back.
    assert.equal(await faderValue(h), shown);
  });
});

e2e('keys step the fader by the dB table; double-click returns to unity; a release newer than the remote change keeps the user\'s value', async () => {
  const native = volumeNative();
  await withMixer(native, async (h) => {
    const fader = h.page.getByTestId('fader').nth(1);
    await fader.focus();
    await h.page.keyboard.press('End');
    await waitValue(h, '\u2212\u221e dB', 1);
    await h.page.keyboard.press('ArrowUp');
    await waitValue(h, '-59 dB', 1);
    await h.page.keyboard.press('ArrowDown');
    await waitValue(h, '\u2212\u221e dB', 1);
    await h.page.keyboard.press('Home');
    await h.page.keyboard.press('ArrowUp');
    await waitValue(h, '+10 dB', 1);
    await h.page.keyboard.press('Shift+ArrowDown');
    await waitValue(h, '0 dB', 1);
    await native.idle();
    assert.equal(await fader.getAttribute('aria-valuenow'), '1');
    // A remote change older than the release answer does not pull the fader.
    await h.page.keyboard.down('ArrowDown');
    await native.emit('volume', { listId: 'list-2', volume: 3, seq: 1 });
    await h.page.keyboard.up('ArrowDown');
    await native.waitForCall('set_list_volume', (a) => a.persist && Math.abs(a.volume - 10 ** (-1 / 20)) < 1e-9);
    await waitValue(h, '-1 dB', 1);
    const last = native.callsOf('set_list_volume').at(-1).args;
    assert.equal(last.persist, true);
    assert.ok(Math.abs(last.volume - 10 ** (-1 / 20)) < 1e-9);
    await fader.dblclick();
    await waitValue(h, '0 dB', 1);
  });
});

e2e('a click on a fader gives it the focus, so an arrow key then moves it', async () => {
  const native = volumeNative();
  await withMixer(native, async (h) => {
    const fader = h.page.getByTestId('fader').nth(2);
    await fader.dblclick();
    await waitValue(h, '0 dB', 2);
    const box = await fader.boundingBox();
    // On the cap (unity sits a quarter of the travel below the top), so the click keeps the level.
    await h.page.mouse.click(box.x + box.width / 2, box.y + 10 + 0.25 * (box.height - 20));
    assert.ok(await fader.evaluate((f) => f === document.activeElement));
    await h.page.keyboard.press('ArrowUp');
    await waitValue(h, '+1 dB', 2);
  });
});

e2e('at start a level set by a volume event is not overwritten by the older stored level', async () => {
  const native = healthyNative({
    get_audio_settings: async (_a, n) => {
      await n.emit('volume', { listId: 'list-1', volume: 2, seq: 7 });
      return { playoutDeviceId: null, listDeviceIds: {}, listVolumes: { 'list-1': 0.5, 'list-2': 0.5 } };
    },
  });
  await withMixer(native, async (h) => {
    await waitValue(h, '+6 dB', 0);
    await waitValue(h, '-6 dB', 1);
  });
});

e2e('strip meters light by level and fall back when the cart stops', async () => {
  await withMixer(healthyNative(), async (h) => {
    const lit = () => h.page.getByTestId('strip-meter').evaluateAll((els) => els.slice(0, 4).map((e) => Number(e.dataset.lit)));
    // card-1 is in list 1, card-2 in list 2.
    await h.emit('cart-status', { cellId: 'card-1', state: 'playing', positionMs: 100, durationMs: 5000, levelL: -2, levelR: -22.5 });
    await h.emit('cart-status', { cellId: 'card-2', state: 'playing', positionMs: 100, durationMs: 5000, levelL: -58, levelR: -30 });
    await h.page.waitForFunction(() => document.querySelectorAll('[data-testid=strip-meter]')[0].dataset.lit === '12');
    assert.deepEqual(await lit(), [12, 8, 0, 6]);
    assert.equal(await h.page.getByTestId('strip').first().getAttribute('data-on-air'), 'true');
    const top = await h.page.getByTestId('strip-meter').first().locator('div').first().evaluate((e) => getComputedStyle(e).backgroundColor);
    assert.equal(top, 'rgb(255, 32, 32)');
    await h.emit('cart-status', { cellId: 'card-1', state: 'stopped' });
    // Falling at 11.7 dB/s, -2 dB needs a few seconds to leave the scale:
    // seen on its way down.
    await h.page.waitForFunction(() => Number(document.querySelectorAll('[data-testid=strip-meter]')[0].dataset.lit) < 12);
    const falling = (await lit())[0];
    assert.ok(falling > 0 && falling < 12, `left side at ${falling} segments`);
    await h.page.waitForFunction(() => document.querySelectorAll('[data-testid=strip]')[0].dataset.onAir === 'false', null, { timeout: 10000 });
  });
});

// Counts the animation frames requested and not yet run.
function countFrames() {
  const request = window.requestAnimationFrame.bind(window);
  const cancel = window.cancelAnimationFrame.bind(window);
  const waiting = new Set();
  window.__framesWaiting = () => waiting.size;
  window.requestAnimationFrame = (callback) => {
    const id = request((t) => {
      waiting.delete(id);
      callback(t);
    });
    waiting.add(id);
    return id;
  };
  window.cancelAnimationFrame = (id) => {
    waiting.delete(id);
    cancel(id);
  };
}

e2e('with nothing on air the open mixer requests no animation frames; a status wakes the strip and card meters and they sleep again once fallen, on the same canvases', async () => {
  const board = makeBoard(640, { lists: 8 });
  board.columns = Array.from({ length: 16 }, (_, i) => ({ id: `list-${i + 1}`, name: `List ${i + 1}` }));
  board.cards.forEach((c, i) => { c.column = `list-${(i % 16) + 1}`; });
  const resting = (h) => h.page.waitForFunction(() => window.__framesWaiting() === 0, null, { timeout: 10000 });
  await withFrame(healthyNative({}, board), async (h) => {
    await h.page.getByTestId('mixer-toggle').click();
    await h.page.getByTestId('strip').nth(15).waitFor();
    await resting(h);
    // Every card carries its meters; the page marks the playing card's canvases to see they stay.
    const meters = h.page.locator('[data-card-id=card-1] [data-testid=card-meter]');
    assert.equal(await meters.count(), 2);
    await meters.evaluateAll((els) => els.forEach((e) => { e.keptAcrossPlay = true; }));
    await h.emit('cart-status', { cellId: 'card-1', state: 'playing', positionMs: 100, durationMs: 5000, levelL: -6, levelR: -6 });
    await h.page.waitForFunction(() => document.querySelectorAll('[data-testid=strip-meter]')[0].dataset.lit === '11');
    // A steady level needs no frames either, however many statuses repeat it.
    await resting(h);
    for (let i = 0; i < 3; i++) {
      await h.emit('cart-status', { cellId: 'card-1', state: 'playing', positionMs: 200 + i * 75, durationMs: 5000, levelL: -6, levelR: -6 });
    }
    await resting(h);
    await h.emit('cart-status', { cellId: 'card-1', state: 'stopped' });
    await h.page.waitForFunction(() => window.__framesWaiting() > 0 && document.querySelectorAll('[data-testid=strip-meter]')[0].dataset.lit !== '11');
    // The card's meters fall too and come to rest with the strip's.
    await h.page.waitForFunction(() => document.querySelectorAll('[data-testid=strip]')[0].dataset.onAir === 'false', null, { timeout: 10000 });
    await resting(h);
    assert.deepEqual(await meters.evaluateAll((els) => els.map((e) => e.keptAcrossPlay === true)), [true, true]);
  }, { init: [countFrames] });
});

e2e('a fader move reaches the native side and another party\'s change moves the fader back', async () => {
  const native = new HostNative();
  await withMixer(native, async (h) => {
    const listId = await h.page.evaluate(() => window.__keltro.invoke('board_load', {}).then((b) => b.board.columns[0].id));
    const fader = h.page.getByTestId('fader').first();
    await fader.focus();
    await h.page.keyboard.press('Shift+ArrowDown');
    await waitValue(h, '-10 dB');
    await h.page.waitForFunction(async (id) => {
      const s = await window.__keltro.invoke('get_audio_settings', {});
      return Math.abs(s.listVolumes[id] - 10 ** (-10 / 20)) < 1e-6;
    }, listId, { timeout: 5000 });
    // Another caller of the native side sets the level; its event moves the fader.
    await h.page.evaluate((id) => window.__keltro.invoke('set_list_volume', { listId: id, volume: 2, persist: true }), listId);
    await waitValue(h, '+6 dB');
  });
});
