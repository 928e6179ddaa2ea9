// Screenshots of the frame in a dark and a light theme against a scripted
// native side: node tests/e2e/tools/screenshot.mjs <out-dir>
import { openPage, frameShown } from '../support/harness.mjs';
import { FakeNative } from '../support/fake-native.mjs';
import { makeBoard, firstSelection } from '../support/boards.mjs';

const out = process.argv[2] ?? '/tmp';
const board = makeBoard(30);
board.cards[3].exists = false;
board.cards[5].autoNext = true;
board.cards[9].label = 'Morning Show Opener — Long Title That Wraps';
const selection = firstSelection(board);

function native() {
  return new FakeNative({
    '*': () => null,
    get_ui_settings: () => ({}),
    load_settings: () => ({}),
    get_audio_settings: () => ({ playoutDeviceId: null, listDeviceIds: {}, listVolumes: {} }),
    board_load: () => ({ board, selection, locked: false, loadFailed: false, error: null }),
    adopt_legacy_playout_default: () => 0,
    get_library_settings: () => ({ importPath: '/srv/libraries' }),
    list_import_files: () => ({ path: '/srv/libraries', truncated: false, files: [
      { name: 'Morning.JSON', size: 1536, modified: 1765880000000 },
      { name: 'Weekend Specials.json', size: 48213, modified: 1765790000000 },
    ] }),
    library_import_file: () => ({ mode: 'check', columns: 4, cards: 37, mergedColumns: 2, newColumns: 2, appendAllowed: true }),
    check_update: () => ({ available: false, current: '35.1204', latest: '35.1204', url: '', sha256: '' }),
    app_version: () => '35.1204',
    machine_serial: () => 'KELT6cfa5fe3874df2663622b6ae',
    get_autocue_settings: () => ({ enabled: true, thresholdDb: -55 }),
    list_audio_outputs: () => [{ id: 'a', name: 'Built-in Audio', isDefault: true }, { id: 'b', name: 'USB Interface' }],
    get_remote_settings: () => ({ allow: ['192.168.1.*'] }),
    get_udp_settings: () => ({ port: 9251, enabled: true }),
    get_ws_api_settings: () => ({ port: 9252, enabled: true, token: '' }),
    ws_api_status: () => ({ running: true, error: null }),
    read_artwork: () => null,
    read_colour: (a) => (a.path.endsWith('-3.wav') ? '#eab308' : null),
    preload_track: (a) => { if (a.path.endsWith('-7.wav')) throw 'not a readable audio file: invalid data'; return null; },
  });
}

for (const [theme, mode] of [['illetes', 'dark'], ['illetes', 'light'], ['sineu', 'light']]) {
  const h = await openPage(native(), { storage: { 'rnx.theme': theme, 'rnx.mode': mode } });
  await frameShown(h);
  await h.emit('cart-status', { cellId: 'card-2', state: 'playing', positionMs: 2300, durationMs: 6000, levelL: -8, levelR: -14 });
  await h.page.waitForTimeout(400);
  await h.page.screenshot({ path: `${out}/frame-${theme}-${mode}.png` });
  await h.page.locator('[data-card-id="card-10"] [data-testid=edit]').click();
  await h.page.waitForTimeout(300);
  await h.page.screenshot({ path: `${out}/edit-${theme}-${mode}.png` });
  await h.page.keyboard.press('Escape');
  await h.page.getByTestId('import-button').click();
  await h.page.getByTestId('import-file').first().click();
  await h.page.waitForTimeout(400);
  await h.page.screenshot({ path: `${out}/import-${theme}-${mode}.png` });
  await h.page.keyboard.press('Escape');
  await h.page.keyboard.press('Escape');
  await h.page.getByTestId('menu-button').click();
  await h.page.screenshot({ path: `${out}/menu-${theme}-${mode}.png` });
  await h.page.keyboard.press('Escape');
  await h.page.getByTestId('mixer-toggle').click();
  for (const tab of ['system', 'carts', 'lists', 'remote']) {
    await h.page.getByTestId('menu-button').click();
    await h.page.getByRole('menuitem', { name: 'Configuration' }).click();
    await h.page.getByTestId(`tab-${tab}`).click();
    await h.page.waitForTimeout(400);
    await h.page.screenshot({ path: `${out}/config-${tab}-${theme}-${mode}.png` });
    await h.page.keyboard.press('Escape');
  }
  await h.emit('volume', { listId: 'list-2', volume: 0.3, seq: 1 });
  await h.emit('volume', { listId: 'list-3', volume: 2.4, seq: 1 });
  await h.page.waitForTimeout(500);
  await h.page.screenshot({ path: `${out}/mixer-${theme}-${mode}.png` });
  await h.page.getByTestId('mixer-toggle').click();
  for (const [label, name] of [['About', 'about'], ['Feedback', 'feedback'], ['User Manual', 'manual']]) {
    await h.page.getByTestId('menu-button').click();
    await h.page.getByRole('menuitem', { name: label }).click();
    await h.page.waitForTimeout(600);
    await h.page.screenshot({ path: `${out}/${name}-${theme}-${mode}.png` });
    if (name === 'about') {
      await h.page.getByTestId('open-credits').click();
      await h.page.waitForTimeout(400);
      await h.page.screenshot({ path: `${out}/credits-${theme}-${mode}.png` });
    }
    await h.page.keyboard.press('Escape');
    await h.page.keyboard.press('Escape');
  }
  console.log(`${out}/*-${theme}-${mode}.png`, h.errors);
  await h.close();
}
