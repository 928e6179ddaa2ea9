// The application frame: menu, popovers, dialogs with their focus, toasts and
// the switches that hide parts of it, against a scripted native side.
import assert from 'node:assert/strict';
import { e2e } from './support/e2e-test.mjs';
import { withFrame } from './support/harness.mjs';
import { healthyNative } from './support/start.mjs';

const menuItems = (h) => h.page.locator('[role=menu] [role=menuitem]').allTextContents();

e2e('the menu lists Configuration only while show_configuration is on; a press outside the top bar closes it', async () => {
  await withFrame(healthyNative({ get_ui_settings: () => ({ show_configuration: false }) }), async (h) => {
    await h.page.getByTestId('menu-button').click();
    assert.deepEqual(await menuItems(h), ['About', 'News', 'User Manual', 'Feedback']);
    assert.equal(await h.page.locator('[role=menu] [role=separator]').count(), 0);
    await h.emit('ui', { show_configuration: true });
    assert.deepEqual(await menuItems(h), ['About', 'News', 'User Manual', 'Feedback', 'Configuration']);
    // Opening another popover closes the menu; a press on the board closes everything.
    await h.page.getByTestId('language-picker').click();
    assert.equal(await h.page.locator('[role=menu]').count(), 0);
    await h.page.getByTestId('board').click({ position: { x: 5, y: 5 } });
    assert.equal(await h.page.locator('[role=listbox]').count(), 0);
  });
});

e2e('choosing a language re-labels the frame and the board widget at once', async () => {
  await withFrame(healthyNative(), async (h) => {
    await h.page.getByTestId('language-picker').click();
    await h.page.locator('[role=option][lang=nl]').click();
    await h.page.getByText('Alles stoppen').waitFor();
    assert.equal(await h.page.evaluate(() => [document.documentElement.lang, localStorage.getItem('rnx.locale')].join()), 'nl,nl');
    assert.equal(await h.page.getByTestId('card-count').textContent(), '12 carts');
    assert.ok(await h.page.getByRole('button', { name: 'Kolom inklappen' }).first().isVisible());
  });
});

e2e('a French dialog quotes in French, with non-breaking spaces inside the marks', async () => {
  await withFrame(healthyNative(), async (h) => {
    await h.page.locator('[data-card-id="card-1"] [data-testid=remove]').click();
    const dialog = h.page.getByTestId('remove-confirm');
    await dialog.waitFor();
    assert.equal(await dialog.locator('.name').textContent(), '«\u00a0Cart 1\u00a0» — Station Voice');
  }, { storage: { 'rnx.locale': 'fr' } });
});

e2e('a dialog takes the focus, keeps it inside, closes on Escape and on its overlay, and gives the focus back', async () => {
  await withFrame(healthyNative(), async (h) => {
    const remove = h.page.locator('[data-card-id="card-1"] [data-testid=remove]');
    await remove.focus();
    await h.page.keyboard.press('Enter');
    const dialog = h.page.getByTestId('remove-confirm');
    await dialog.waitFor();
    assert.equal(await dialog.locator('.name').textContent(), '“Cart 1” — Station Voice');
    assert.equal(await h.page.evaluate(() => document.activeElement.textContent.trim()), 'Cancel');
    for (let i = 0; i < 5; i++) {
      await h.page.keyboard.press('Tab');
      assert.ok(await dialog.evaluate((d) => d.contains(document.activeElement)), 'focus left the dialog');
    }
    await h.page.keyboard.press('Shift+Tab');
    assert.ok(await dialog.evaluate((d) => d.contains(document.activeElement)));
    await h.page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    assert.ok(await remove.evaluate((b) => b === document.activeElement), 'focus did not return');

    await h.page.locator('[data-card-id="card-2"] [data-testid=edit]').click();
    await h.page.getByTestId('edit-drawer').waitFor();
    assert.equal(await h.page.evaluate(() => document.activeElement.dataset.testid), 'edit-title');
    await h.page.mouse.click(5, 400);
    await h.page.getByTestId('edit-drawer').waitFor({ state: 'detached' });
  });
});

e2e('toasts show their kind and leave after their time; ui switches hide the mixer toggle and close drawers', async () => {
  await withFrame(healthyNative(), async (h) => {
    await h.emit('remote-play', { cellId: 'card-1', error: 'engine: No Player Slot free' });
    const toast = h.page.locator('[data-kind=error]');
    await toast.waitFor();
    assert.equal((await toast.textContent()).trim(), 'No player slot available');
    assert.equal(await toast.locator('.dot').evaluate((d) => getComputedStyle(d).backgroundColor), 'rgb(220, 38, 38)');
    await h.emit('library-save-failed', 'disk full');
    await h.page.getByText('Could not save the board: disk full').waitFor();
    // The first toast leaves after its 3.5 s while the newer one stays.
    await h.page.getByText('No player slot available').waitFor({ state: 'detached', timeout: 6000 });
    assert.ok(await h.page.getByText('Could not save the board: disk full').isVisible());

    await h.page.locator('[data-card-id="card-2"] [data-testid=edit]').click();
    await h.page.getByTestId('edit-drawer').waitFor();
    await h.emit('ui', { show_mixer: false, board_always_locked: true });
    await h.page.getByTestId('edit-drawer').waitFor({ state: 'detached' });
    assert.equal(await h.page.getByTestId('mixer-toggle').count(), 0);
    assert.equal(await h.page.getByTestId('lock').getAttribute('title'), 'Board locked by remote control');
    assert.equal(await h.page.locator('[data-testid=edit]').count(), 0);
  });
});

e2e('Check for Update says up to date only when the newest version was read, and otherwise why the check could not be made', async () => {
  const native = healthyNative();
  const cases = [
    [() => ({ available: false, current: '35.1204', latest: '35.1204', url: 'https://u/x', sha256: '' }), 'success', 'You are up to date'],
    [() => ({ available: false, current: '35.1204', latest: '', url: '', sha256: '' }), 'error',
      'Could not check for updates: no update server is set up on this computer.'],
    [() => ({ available: false, current: '35.1204', latest: '', url: 'https://u/x', sha256: '' }), 'error',
      'Could not check for updates: the update server could not be reached.'],
    [() => { throw 'network is unreachable'; }, 'error', 'Could not check for updates: network is unreachable'],
  ];
  await withFrame(native, async (h) => {
    for (const [answer, kind, text] of cases) {
      native.handlers.check_update = answer;
      await h.page.getByRole('button', { name: 'Check for Update' }).click();
      const toast = h.page.locator(`[data-kind=${kind}]`, { hasText: text });
      await toast.waitFor();
      // The badge offers the check again.
      await h.page.getByRole('button', { name: 'Check for Update' }).waitFor();
    }
  });
});
