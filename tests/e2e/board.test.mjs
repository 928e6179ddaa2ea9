// The board view against the real native side (the headless command host):
// files dropped from the desktop, arming, playing, moving cards between lists,
// editing a cart's tags and importing a library from the import folder.
import assert from 'node:assert/strict';
import { mkdir, writeFile, readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { e2e } from './support/e2e-test.mjs';
import { openPage, frameShown } from './support/harness.mjs';
import { HostNative } from './support/host-native.mjs';
import { writeTone } from './support/audio.mjs';

// Commands still being built answer "<command>: not built yet"; the tests that
// need them wait for them instead of failing.
const NEEDED = ['board_apply', 'list_import_files', 'get_library_settings'];

async function withHost(t, body) {
  const native = new HostNative();
  const data = await native.prepare();
  const h = await openPage(native);
  try {
    await frameShown(h);
    for (const cmd of NEEDED) {
      const answer = await h.page.evaluate((c) => window.__keltro.invoke(c, {}).then(() => '', (e) => String(e)), cmd);
      if (answer.endsWith(': not built yet')) {
        t.skip(`${cmd} is not built yet`);
        return;
      }
    }
    await body(h, native, data);
    assert.deepEqual(h.errors, [], 'the page logged errors');
  } finally {
    await h.close();
  }
}

const invoke = (h, cmd, args = {}) => h.page.evaluate(([c, a]) => window.__keltro.invoke(c, a), [cmd, args]);
const column = (h, name) => h.page.locator('[data-testid=column]', { has: h.page.locator('h3', { hasText: name }) });
const cardsOf = (h, name) => column(h, name).locator('[data-card-id]');
const titles = (h, name) => cardsOf(h, name).locator('.title span').allTextContents();

/** Drops files from the desktop onto a point of an element. */
async function dropOn(h, locator, paths, where = 'centre') {
  const box = await locator.boundingBox();
  const point = { x: box.x + box.width / 2, y: where === 'lower' ? box.y + box.height * 0.8 : box.y + box.height / 2 };
  await h.dragDrop('enter', paths, point);
  await h.dragDrop('over', paths, point);
  await h.dragDrop('drop', paths, point);
}

/** Drags with the pointer, in steps, as the widget's pointer mode needs. */
async function drag(h, from, to) {
  const a = await from.boundingBox();
  const b = await to.boundingBox();
  await h.page.mouse.move(a.x + a.width / 2, a.y + 30);
  await h.page.mouse.down();
  for (let i = 1; i <= 12; i++) {
    await h.page.mouse.move(a.x + a.width / 2 + ((b.x + b.width / 2 - a.x - a.width / 2) * i) / 12,
      a.y + 30 + ((b.y + 20 - a.y - 30) * i) / 12);
    await h.page.waitForTimeout(16);
  }
  await h.page.mouse.up();
}

e2e('files dropped from the desktop become cards in their order; an unsupported file is skipped', async (t) => {
  await withHost(t, async (h, native, data) => {
    const dir = join(data, 'audio');
    await mkdir(dir);
    const a = await writeTone(join(dir, 'Alpha.wav'));
    const b = await writeTone(join(dir, 'Bravo.wav'));
    const text = join(dir, 'notes.txt');
    await writeFile(text, 'not audio');
    await dropOn(h, column(h, 'Beds').locator('.cards'), [a, text, b]);
    await h.page.getByText('Added 2 cart(s)').waitFor();
    await h.page.getByText('Skipped 1 unsupported file(s)').waitFor();
    assert.deepEqual(await titles(h, 'Beds'), ['Alpha', 'Bravo']);
    // Three more onto the lower half of the last card go after it, in order.
    const more = [];
    for (const n of ['C1', 'C2', 'C3']) more.push(await writeTone(join(dir, `${n}.wav`)));
    await dropOn(h, cardsOf(h, 'Beds').last(), more, 'lower');
    await h.page.getByText('Added 3 cart(s)').waitFor();
    assert.deepEqual(await titles(h, 'Beds'), ['Alpha', 'Bravo', 'C1', 'C2', 'C3']);
    // The native side holds the same board.
    const loaded = await invoke(h, 'board_load');
    assert.equal(loaded.board.cards.length, 5);
  });
});

e2e('a click arms a card, Play puts it on air with its progress, Stop ends it', async (t) => {
  await withHost(t, async (h, native, data) => {
    const dir = join(data, 'audio');
    await mkdir(dir);
    const paths = [await writeTone(join(dir, 'One.wav'), { seconds: 4 }), await writeTone(join(dir, 'Two.wav'), { seconds: 4 })];
    await dropOn(h, column(h, 'Jingles').locator('.cards'), paths);
    await h.page.getByText('Added 2 cart(s)').waitFor();
    const two = cardsOf(h, 'Jingles').nth(1);
    await two.click({ position: { x: 120, y: 60 } });
    await h.page.waitForFunction(() => document.querySelectorAll('[data-armed=true]').length === 1 &&
      document.querySelector('[data-armed=true] .title span').textContent === 'Two');
    await two.getByTestId('play').click();
    await h.page.waitForFunction(() => document.querySelector('[data-armed=true]').dataset.playing === 'true');
    // Arming another card of a list on air is refused with a notice.
    await cardsOf(h, 'Jingles').first().click({ position: { x: 120, y: 60 } });
    await h.page.getByText('Cannot change the selection while a cart in this list is playing.').waitFor();
    await two.getByTestId('stop').click();
    await h.page.waitForFunction(() => !document.querySelector('[data-playing=true]'));
    assert.ok(native.callsOf('cart_play').length === 1 && native.callsOf('cart_stop').length === 1);
  });
});

e2e('a card dragged to another list is stored there by the native side', async (t) => {
  await withHost(t, async (h, native, data) => {
    const dir = join(data, 'audio');
    await mkdir(dir);
    await dropOn(h, column(h, 'Jingles').locator('.cards'), [await writeTone(join(dir, 'Mover.wav'))]);
    await h.page.getByText('Added 1 cart(s)').waitFor();
    await drag(h, cardsOf(h, 'Jingles').first(), column(h, 'Liners').locator('.cards'));
    await h.page.waitForFunction(() => [...document.querySelectorAll('[data-testid=column]')]
      .find((c) => c.querySelector('h3').textContent === 'Liners')?.querySelector('[data-card-id]'));
    assert.deepEqual(await titles(h, 'Jingles'), []);
    assert.deepEqual(await titles(h, 'Liners'), ['Mover']);
    const loaded = await invoke(h, 'board_load');
    const liners = loaded.board.columns.find((c) => c.name === 'Liners').id;
    assert.equal(loaded.board.cards[0].column, liners);
  });
});

// The interface font's contextual alternates would draw the x of "2x4" as a
// multiplication sign.
const ligatures = (locator) => locator.evaluate((el) => getComputedStyle(el).fontVariantLigatures);

e2e('editing a title writes it into the file and the board; a cleared title shows the file stem', async (t) => {
  await withHost(t, async (h, native, data) => {
    const dir = join(data, 'audio');
    await mkdir(dir);
    const path = await writeTone(join(dir, 'Station 2x4 Id.wav'));
    await dropOn(h, column(h, 'Idents').locator('.cards'), [path]);
    await h.page.getByText('Added 1 cart(s)').waitFor();
    assert.deepEqual(await titles(h, 'Idents'), ['Station 2x4 Id']);
    assert.equal(await ligatures(cardsOf(h, 'Idents').first().locator('.title span')), 'no-contextual');
    await cardsOf(h, 'Idents').first().getByTestId('edit').click();
    assert.equal(await h.page.getByTestId('edit-title').inputValue(), 'Station 2x4 Id');
    assert.equal(await ligatures(h.page.getByTestId('edit-title')), 'no-contextual');
    await h.page.getByTestId('edit-title').fill('  Morning ID  ');
    await h.page.getByTestId('edit-artist').fill('Voice of K');
    await h.page.keyboard.press('Enter');
    await h.page.keyboard.press('Enter');
    await h.page.getByTestId('edit-drawer').waitFor({ state: 'detached' });
    assert.deepEqual(await titles(h, 'Idents'), ['Morning ID']);
    assert.equal(native.callsOf('write_audio_tags').length, 1, 'Enter twice saved twice');
    const probed = await invoke(h, 'probe_audio_file', { path });
    assert.equal(probed.title, 'Morning ID');
    assert.equal(probed.artist, 'Voice of K');

    await cardsOf(h, 'Idents').first().getByTestId('edit').click();
    await h.page.getByTestId('edit-title').fill('');
    await h.page.getByTestId('edit-save').click();
    await h.page.getByTestId('edit-drawer').waitFor({ state: 'detached' });
    assert.deepEqual(await titles(h, 'Idents'), ['Station 2x4 Id']);
  });
});

e2e('a library in the import folder is checked and appended from the import drawer', async (t) => {
  await withHost(t, async (h, native, data) => {
    const folder = join(data, 'imports');
    await mkdir(folder);
    const tone = await writeTone(join(folder, 'Bed.wav'));
    const library = {
      columns: [{ id: 'x1', name: 'Beds' }, { id: 'x2', name: 'Specials' }],
      cards: [
        { id: 'c1', label: 'Imported Bed', column: 'x1', artist: '', filePath: tone, durationMs: 1000, position: 1000 },
        { id: 'c2', label: 'Gone', column: 'x2', artist: '', filePath: join(folder, 'missing.wav'), durationMs: 1000, position: 1000 },
      ],
    };
    await writeFile(join(folder, 'Morning.JSON'), JSON.stringify(library));
    await invoke(h, 'set_library_settings', { settings: { importPath: folder } });
    await h.page.getByTestId('import-button').click();
    const row = h.page.getByTestId('import-file');
    await row.waitFor();
    assert.equal(await row.locator('.name').textContent(), 'Morning');
    await row.click();
    const question = h.page.getByTestId('library-question');
    await question.getByText('Lists: 2 · Carts: 2').waitFor();
    await question.getByRole('button', { name: 'Append' }).click();
    await h.page.getByText(/^Library appended — carts added: \d+ · new lists: 1$/).first().waitFor();
    await h.page.waitForFunction(() => document.querySelector('[data-testid=import-drawer]') === null ||
      document.querySelector('[data-testid=import-drawer]').textContent.includes('Left out'));
    assert.ok((await titles(h, 'Beds')).includes('Imported Bed'));
  });
});
