// The configuration drawer: changes read back from the native side, typed
// values out of range put back, the sound-card fallback warning, the remote
// control settings with the Control API status.
import assert from 'node:assert/strict';
import { e2e } from './support/e2e-test.mjs';
import { withFrame } from './support/harness.mjs';
import { healthyNative } from './support/start.mjs';
import { HostNative } from './support/host-native.mjs';
import { makeBoard } from './support/boards.mjs';

async function withDrawer(native, tab, body) {
  await withFrame(native, async (h) => {
    await h.page.getByTestId('menu-button').click();
    await h.page.getByRole('menuitem', { name: 'Configuration' }).click();
    await h.page.getByTestId(`tab-${tab}`).click();
    await body(h);
  });
}
const invoke = (h, cmd, args = {}) => h.page.evaluate(([c, a]) => window.__keltro.invoke(c, a), [cmd, args]);

e2e('autocue and the sound card of a list are read back from the native side', async () => {
  await withDrawer(new HostNative(), 'system', async (h) => {
    await h.page.getByTestId('autocue-switch').check({ force: true });
    const level = h.page.getByTestId('autocue-level');
    await level.fill('-52');
    await level.dispatchEvent('change');
    await h.page.waitForFunction(() => window.__keltro.invoke('get_autocue_settings', {})
      .then((s) => s.enabled === true && s.thresholdDb === -52));
    await h.page.getByTestId('tab-lists').click();
    const first = h.page.getByTestId('sound-card').first();
    await h.page.waitForFunction(() => !document.querySelector('[data-testid=sound-card]').disabled);
    assert.deepEqual(await first.locator('option').allTextContents(), ['System default output', 'Virtual Speakers (System Default)']);
    await first.selectOption('virtual:speakers');
    const listId = (await invoke(h, 'board_load')).board.columns[0].id;
    await h.page.waitForFunction((id) => window.__keltro.invoke('get_audio_settings', {})
      .then((s) => s.listDeviceIds[id] === 'virtual:speakers'), listId);
    // Remote settings that the native side cannot load yet show the failure.
    await h.page.getByTestId('tab-remote').click();
    const loaded = await invoke(h, 'get_remote_settings').then(() => true, () => false);
    if (!loaded) await h.page.getByText('Could not load these settings.').waitFor();
    else await h.page.getByTestId('allow').waitFor();
  });
});

e2e('list count typed out of range is put back; moved carts are announced; a cleared name shows the native one; a missing device warns under its list only', async () => {
  let board = makeBoard(16);
  const native = healthyNative({
    list_audio_outputs: () => [{ id: 'a', name: 'Desk' }, { id: 'b', name: 'Studio', isDefault: true }],
    get_audio_settings: () => ({ playoutDeviceId: null, listVolumes: {}, listDeviceIds: { 'list-1': 'gone', 'list-2': 'Desk', 'list-3': 'b' } }),
    board_apply: ({ op }) => {
      let moved = 0;
      if (op.op === 'setColumnCount') {
        moved = board.cards.filter((c) => Number(c.column.split('-')[1]) > op.count).length;
        board = { columns: board.columns.slice(0, op.count), cards: board.cards.map((c) => (Number(c.column.split('-')[1]) > op.count ? { ...c, column: `list-${op.count}` } : c)) };
      } else if (op.op === 'renameColumn') {
        board = { ...board, columns: board.columns.map((c, i) => (c.id === op.id ? { ...c, name: op.name || `List ${i + 1}` } : c)) };
      }
      return { board, selection: {}, ok: true, moved, id: null };
    },
  }, board);
  await withDrawer(native, 'lists', async (h) => {
    const count = h.page.getByTestId('list-count');
    for (const typed of ['0', '17', 'x']) {
      await count.fill(typed);
      await count.press('Enter');
      assert.equal(await count.inputValue(), '8');
    }
    assert.equal(native.callsOf('board_apply').length, 0);
    await count.fill('6');
    await count.press('Enter');
    await h.page.getByText('4 cart(s) moved to “Stingers”').waitFor();
    const name = h.page.getByTestId('list-name').nth(2);
    await name.fill('');
    await name.blur();
    await h.page.waitForFunction(() => document.querySelectorAll('[data-testid=list-name]')[2].value === 'List 3');
    const warnings = await h.page.getByTestId('sound-card').evaluateAll((els) =>
      els.map((e) => Boolean(e.parentElement.querySelector('[data-testid=device-missing]'))));
    assert.deepEqual(warnings, [true, false, false, false, false, false]);
    assert.deepEqual(await h.page.getByTestId('sound-card').evaluateAll((els) => els.slice(0, 3).map((e) => e.value)), ['', 'a', 'b']);
  });
});

e2e('remote settings: ports out of range put back, the allow list re-read as stored, the token sent masked and the Control API status shown', async () => {
  let stored = { allow: [] };
  let ws = { port: 9252, enabled: false, token: '' };
  const native = healthyNative({
    get_remote_settings: () => stored,
    set_remote_settings: ({ settings }) => {
      if (settings.allow.some((a) => a.includes(' '))) throw 'invalid sender rule';
      stored = { allow: settings.allow.map((a) => a.toLowerCase()) };
      return stored;
    },
    get_udp_settings: () => ({ port: 9251, enabled: true }),
    set_udp_settings: ({ settings }) => settings,
    get_ws_api_settings: () => ws,
    set_ws_api_settings: ({ settings }) => { ws = settings; return ws; },
    ws_api_status: () => (ws.enabled ? { running: false, error: 'address already in use' } : { running: false, error: null }),
  });
  await withDrawer(native, 'remote', async (h) => {
    const udp = h.page.getByTestId('udp-port');
    for (const typed of ['70000', '0', '65536']) {
      await udp.fill(typed);
      await udp.press('Enter');
      assert.equal(await udp.inputValue(), '9251');
    }
    await h.page.getByText('Port must be between 1 and 65535.').first().waitFor();
    assert.equal(native.callsOf('set_udp_settings').length, 0);
    await udp.fill('9300');
    await udp.press('Enter');
    await native.waitFor('set_udp_settings');
    assert.deepEqual(native.callsOf('set_udp_settings')[0].args.settings, { port: 9300, enabled: true });

    const allow = h.page.getByTestId('allow');
    await allow.fill('  192.168.1.*  \n\n  STUDIO-B \n');
    await allow.blur();
    await h.page.waitForFunction(() => document.querySelector('[data-testid=allow]').value === '192.168.1.*\nstudio-b');
    assert.deepEqual(native.callsOf('set_remote_settings')[0].args.settings.allow, ['192.168.1.*', 'STUDIO-B']);
    await allow.fill('10.0.0.1 bad');
    await allow.blur();
    await h.page.getByText('invalid sender rule').waitFor();
    await h.page.waitForFunction(() => document.querySelector('[data-testid=allow]').value === '192.168.1.*\nstudio-b');

    assert.equal(await h.page.getByTestId('ws-status').textContent(), 'Off');
    await h.page.getByTestId('ws-enabled').check({ force: true });
    await h.page.getByTestId('read-only').waitFor();
    await h.page.getByText('address already in use').waitFor();
    assert.equal(await h.page.getByTestId('ws-status').textContent(), 'Not running');
    const token = h.page.getByTestId('ws-token');
    assert.equal(await token.getAttribute('type'), 'password');
    await token.fill('  s3cret ');
    await token.press('Enter');
    await h.page.waitForFunction(() => !document.querySelector('[data-testid=read-only]'));
    const sends = native.callsOf('set_ws_api_settings').map((c) => c.args.settings);
    assert.deepEqual(sends, [{ port: 9252, enabled: true, token: '' }, { port: 9252, enabled: true, token: 's3cret' }]);
  });
});

e2e('a list name typed fast while each rename is slow keeps every key, and the board name comes back once the field is left', async () => {
  let board = makeBoard(16);
  // Renames one after another, 120 ms each, the board event before the answer,
  // as on a large board.
  let queue = Promise.resolve();
  const native = healthyNative({
    board_apply: ({ op }, fake) => {
      const done = queue.then(async () => {
        await new Promise((r) => setTimeout(r, 120));
        board = { ...board, columns: board.columns.map((c) => (c.id === op.id ? { ...c, name: op.name } : c)) };
        await fake.emit('board', board);
        return { board, selection: {}, ok: true, moved: 0, id: null };
      });
      queue = done;
      return done;
    },
  }, board);
  await withDrawer(native, 'lists', async (h) => {
    const name = h.page.getByTestId('list-name').nth(1);
    await name.fill('');
    await name.pressSequentially('Morning', { delay: 45 });
    assert.equal(await name.inputValue(), 'Morning');
    // Every rename answered while the field still has the focus: it keeps what was typed.
    await native.waitForCall('board_apply', (a) => a.op.name === 'Morning');
    assert.equal(await name.inputValue(), 'Morning');
    assert.equal(board.columns[1].name, 'Morning');
    // Typing more and leaving at once: the name shown once the field is left is the last one typed.
    await name.pressSequentially(' Beds', { delay: 5 });
    await name.blur();
    await native.waitForCall('board_apply', (a) => a.op.name === 'Morning Beds');
    await h.page.waitForFunction(() => document.querySelectorAll('[data-testid=list-name]')[1].value === 'Morning Beds');
    assert.equal(board.columns[1].name, 'Morning Beds');
    // Not focused, the field follows the board.
    await native.emit('board', { ...board, columns: board.columns.map((c, i) => (i === 1 ? { ...c, name: 'Evening' } : c)) });
    await h.page.waitForFunction(() => document.querySelectorAll('[data-testid=list-name]')[1].value === 'Evening');
  });
});
