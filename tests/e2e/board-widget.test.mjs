// The board widget against a scripted native side: moves the native side
// refuses snap back, a switched-off drag does nothing, and a board of 9,999
// cards stays usable.
import assert from 'node:assert/strict';
import { e2e } from './support/e2e-test.mjs';
import { withFrame } from './support/harness.mjs';
import { healthyNative } from './support/start.mjs';
import { makeBoard } from './support/boards.mjs';


const order = (h) => h.page.evaluate(() => [...document.querySelectorAll('[data-testid=column]')]
  .map((c) => [...c.querySelectorAll('[data-card-id]')].map((e) => e.dataset.cardId).join(',')));

async function drag(h, fromSel, toSel) {
  const a = await h.page.locator(fromSel).boundingBox();
  const b = await h.page.locator(toSel).boundingBox();
  await h.page.mouse.move(a.x + a.width / 2, a.y + 30);
  await h.page.mouse.down();
  for (let i = 1; i <= 12; i++) {
    await h.page.mouse.move(a.x + a.width / 2 + ((b.x + b.width / 2 - a.x - a.width / 2) * i) / 12,
      a.y + 30 + ((b.y + b.height / 2 - a.y - 30) * i) / 12);
    await h.page.waitForTimeout(16);
  }
  await h.page.mouse.up();
}

e2e('a move the native side refuses or rejects snaps back and the screen keeps its board', async () => {
  const board = makeBoard(16);
  let reject = false;
  const native = healthyNative({
    board_apply: (args) => {
      if (reject) throw 'library.json: disk full';
      return { board, ok: false, moved: 0, id: null, selection: {} };
    },
    board_arm: () => ({ ok: true, selection: {} }),
  }, board);
  await withFrame(native, async (h) => {
    const before = await order(h);
    await drag(h, '[data-card-id="card-1"]', '[data-card-id="card-3"]');
    await native.waitFor('board_apply');
    const op = native.callsOf('board_apply')[0].args.op;
    assert.deepEqual([op.op, op.id, op.column], ['moveCard', 'card-1', 'list-3']);
    assert.ok(['card-3', 'card-11'].includes(op.before), `before ${op.before}`);
    assert.deepEqual(await order(h), before);
    reject = true;
    await drag(h, '[data-card-id="card-2"]', '[data-card-id="card-4"]');
    await h.page.getByText('Could not save the board: library.json: disk full').waitFor();
    assert.deepEqual(await order(h), before);
    // The widget still works after the undone moves: a board event redraws it.
    const moved = structuredClone(board);
    moved.cards[0].column = 'list-2';
    moved.cards[0].position = 99999;
    await h.emit('board', moved);
    await h.page.waitForFunction(() => document.querySelector('[data-card-id="card-1"]').closest('[data-testid=column]')
      .querySelector('h3').textContent === 'Beds');
    assert.equal((await order(h))[1], 'card-2,card-10,card-1');
  });
});

e2e('with drag and drop switched off a card cannot be dragged but a click still arms it', async () => {
  const native = healthyNative({
    get_ui_settings: () => ({ allow_dragndrop: false }),
    board_apply: () => { throw 'must not be called'; },
    board_arm: (a) => ({ ok: true, selection: { [a.columnId]: a.cardId } }),
  });
  await withFrame(native, async (h) => {
    const before = await order(h);
    await drag(h, '[data-card-id="card-1"]', '[data-card-id="card-3"]');
    // The click's arm reaches the native side after anything the drop sent.
    await h.page.locator('[data-card-id="card-9"]').click({ position: { x: 120, y: 60 } });
    await h.page.waitForSelector('[data-card-id="card-9"][data-armed=true]');
    await native.waitFor('board_arm');
    assert.deepEqual(await order(h), before);
    assert.equal(native.callsOf('board_apply').length, 0);
  });
});

e2e('a board of 9,999 cards scrolls and arms', async () => {
  const board = makeBoard(9999);
  const native = healthyNative({
    board_arm: (a) => ({ ok: true, selection: { [a.columnId]: a.cardId } }),
    preload_track: () => null,
  }, board);
  await withFrame(native, async (h) => {
    assert.equal(await h.page.getByTestId('card-count').textContent(), '9999 carts');
    const list = h.page.locator('[data-testid=column] .cards').first();
    await list.evaluate((el) => { el.scrollTop = el.scrollHeight; });
    const last = h.page.locator('[data-card-id="card-9993"]');
    await last.click({ position: { x: 120, y: 60 } });
    await h.page.waitForSelector('[data-card-id="card-9993"][data-armed=true]');
    await h.page.locator('[data-testid=search]').fill('Cart 9993');
    assert.equal(await h.page.getByTestId('card-count').textContent(), '1 of 9999 carts');
  });
});

e2e('missing files and failed pre-loads make a card unplayable; a pre-load short of resources does not', async () => {
  const board = makeBoard(16);
  board.cards[2].exists = false;
  const native = healthyNative({
    preload_track: (a) => {
      if (a.path.endsWith('/cart-1.wav')) throw 'not a readable audio file: Invalid data found when processing input';
      if (a.path.endsWith('/cart-2.wav')) throw 'cannot open the file: Too many open files';
      return null;
    },
  }, board);
  await withFrame(native, async (h) => {
    const card = (id) => h.page.locator(`[data-card-id="${id}"]`);
    await card('card-1').getByText('not a readable audio file: Invalid data found when processing input').waitFor();
    assert.equal(await card('card-1').getAttribute('data-unplayable'), 'true');
    assert.equal(await card('card-2').getAttribute('data-unplayable'), 'false');
    assert.equal(await card('card-3').getAttribute('data-unplayable'), 'true');
    await card('card-3').getByText('File not found').waitFor();
    // Armed but unplayable: no Play button to press, and pre-loading skipped the missing file.
    assert.equal(await card('card-3').getAttribute('data-armed'), 'true');
    assert.equal(await card('card-3').getByTestId('play').isVisible(), false);
    assert.ok(!native.callsOf('preload_track').some((c) => c.args.path.endsWith('/cart-3.wav')));
  });
});
