// The information views: About with its serial, Credits and the licence text
// behind it, News offline, the manual recoloured without reloading, and
// feedback checked in the page and sent to a real SMTP relay.
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { createInterface } from 'node:readline';
import { mkdtemp, mkdir, writeFile, readdir, readFile, chmod, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { e2e } from './support/e2e-test.mjs';
import { withFrame } from './support/harness.mjs';
import { healthyNative } from './support/start.mjs';
import { HostNative } from './support/host-native.mjs';

async function openView(h, label) {
  await h.page.getByTestId('menu-button').click();
  await h.page.getByRole('menuitem', { name: label }).click();
}

e2e('About groups the serial; Credits and the licence text open from it and return to it', async () => {
  const native = healthyNative({ machine_serial: () => 'KELT6cfa5fe3874df2663622b6ae', app_version: () => '35.1299' });
  await withFrame(native, async (h) => {
    await openView(h, 'Über');
    assert.equal(await h.page.getByTestId('about-serial').textContent(), 'KELT-6cfa-5fe3-874d-f266-3622-b6ae');
    assert.equal(await h.page.getByTestId('about-version').textContent(), '35.1299');
    // Narrowed to a few groups a line, the serial wraps between groups only.
    const lines = await h.page.getByTestId('about-serial').evaluate((dd) => {
      dd.style.width = '11ch';
      const tops = [...dd.querySelectorAll('.group')].map((g) => [g.getClientRects().length, Math.round(g.getBoundingClientRect().top)]);
      return { unbroken: tops.every(([n]) => n === 1), lines: new Set(tops.map(([, top]) => top)).size };
    });
    assert.deepEqual(lines, { unbroken: true, lines: 4 });
    await h.page.getByTestId('open-credits').click();
    await h.page.getByTestId('credits').getByText('WebKitGTK').waitFor();
    assert.equal(await h.page.evaluate(() => document.activeElement?.getAttribute('aria-label')), 'Schließen');
    await h.page.keyboard.press('Escape');
    await h.page.getByTestId('about').waitFor();
    await h.page.getByTestId('open-licence').click();
    // The licence text of the current language.
    const de = JSON.parse(await readFile(join(dirname(fileURLToPath(import.meta.url)), '../../frontend/src/content/eula/de.json'), 'utf8'));
    await h.page.getByTestId('licence').getByText(de.sections[0].title, { exact: true }).waitFor();
    assert.equal(await h.page.getByTestId('licence').locator('li').count(), de.sections.length);
    assert.equal(native.callsOf('machine_serial').length, 1);
  }, { storage: { 'rnx.locale': 'de' } });
});

e2e('News without a connection says so and probes again at the next opening', async () => {
  const native = healthyNative({ probe_url: () => false });
  await withFrame(native, async (h) => {
    await openView(h, 'News');
    await h.page.getByText('No Internet connection.').waitFor();
    assert.equal(await h.page.locator('iframe').count(), 0);
    await h.page.keyboard.press('Escape');
    await openView(h, 'News');
    await native.waitFor('probe_url', 2);
    assert.equal(native.callsOf('probe_url')[1].args.url, 'https://www.pendrawick.ch/news/index.html');
  });
});

e2e('a mode switch recolours the open manual without reloading it', async () => {
  await withFrame(healthyNative(), async (h) => {
    await openView(h, 'User Manual');
    const frame = h.page.frameLocator('[data-testid=manual-frame]');
    await frame.locator('h2').first().waitFor();
    const loads = await h.page.getByTestId('manual-frame').evaluate((f) => {
      window.__manualLoads = 0;
      f.addEventListener('load', () => window.__manualLoads++);
      return f.contentWindow.location.pathname;
    });
    assert.equal(loads, '/manual/user_manual_en.html');
    const injected = () => h.page.getByTestId('manual-frame').evaluate((f) =>
      [f.contentDocument.getElementById('qv-manual-theme')?.textContent ?? '', getComputedStyle(f.contentDocument.documentElement).getPropertyValue('--bg').trim()]);
    await h.page.waitForFunction(() => document.querySelector('[data-testid=manual-frame]').contentDocument.getElementById('qv-manual-theme'));
    const [before, bgBefore] = await injected();
    assert.match(before, /--accent:/);
    // The top bar lies under the view's backdrop: pressed as a keyboard user would.
    await h.page.getByTestId('mode-toggle').evaluate((b) => b.click());
    await h.page.waitForFunction((old) => document.querySelector('[data-testid=manual-frame]').contentDocument.getElementById('qv-manual-theme').textContent !== old, before);
    const [, bgAfter] = await injected();
    assert.notEqual(bgAfter, bgBefore);
    assert.equal(await h.page.evaluate(() => window.__manualLoads), 0);
    assert.equal(await h.page.getByTestId('manual-frame').evaluate((f) => f.contentDocument.querySelectorAll('#qv-manual-theme').length), 1);
    // Recoloured from outside: the frame itself may run no script.
    assert.equal(await h.page.getByTestId('manual-frame').evaluate((f) => f.getAttribute('sandbox')), 'allow-same-origin');
  });
});

e2e('feedback is checked in the page: message required, a host without a dot refused, the German subject sent', async () => {
  const native = healthyNative({ send_feedback: () => null });
  await withFrame(native, async (h) => {
    await openView(h, 'Feedback');
    const status = h.page.getByTestId('fb-status');
    await h.page.getByTestId('fb-send').click();
    assert.equal(await status.textContent(), 'Bitte schreiben Sie eine Nachricht.');
    await h.page.getByTestId('fb-message').fill('  Hallo\n');
    assert.equal(await status.count(), 0);
    await h.page.getByTestId('fb-email').fill('a@b');
    await h.page.getByTestId('fb-send').click();
    assert.equal(await status.textContent(), 'Bitte geben Sie eine gültige E-Mail-Adresse ein.');
    await h.page.getByTestId('fb-email').fill('');
    await h.page.getByTestId('fb-subject').selectOption('bug');
    await h.page.getByTestId('fb-send').click();
    await h.page.getByText('Danke — Ihr Feedback wurde gesendet.').waitFor();
    assert.deepEqual(native.callsOf('send_feedback')[0].args.payload,
      { name: '', company: '', email: '', subject: 'Quorvalen Keltro: Fehlerbericht', message: '  Hallo\n' });
    // The form empties itself three seconds later.
    await h.page.waitForFunction(() => document.querySelector('[data-testid=fb-message]').value === '', null, { timeout: 6000 });
  }, { storage: { 'rnx.locale': 'de' } });
});

e2e('a long send error wraps inside the feedback drawer, its file name in view', async () => {
  const error = 'feedback mail is not set up: /home/presenter/.local/share/Pendrawick/Quorvalen/Keltro/services.json';
  await withFrame(healthyNative({ send_feedback: () => { throw error; } }), async (h) => {
    await openView(h, 'Feedback');
    await h.page.getByTestId('fb-message').fill('Hello');
    await h.page.getByTestId('fb-send').click();
    const status = h.page.getByTestId('fb-status');
    await status.waitFor();
    assert.equal(await status.textContent(), `Send failed: ${error}`);
    const fits = await h.page.getByTestId('feedback').evaluate((d) => {
      const body = d.querySelector('.body');
      const status = d.querySelector('[data-testid=fb-status]').getBoundingClientRect();
      return body.scrollWidth <= body.clientWidth && status.right <= d.getBoundingClientRect().right;
    });
    assert.ok(fits, 'the error runs past the drawer');
  });
});

e2e('feedback reaches the SMTP relay through the native side', async () => {
  const peers = join(dirname(fileURLToPath(import.meta.url)), '../support/tls_peers.py');
  const dir = await mkdtemp(join(tmpdir(), 'keltro-e2e-smtp-'));
  const out = join(dir, 'out');
  await mkdir(out);
  execFileSync('/usr/bin/python3', [peers, 'certs', dir]);
  const relay = spawn('/usr/bin/python3', [peers, 'smtps', dir, out, 'kelt0001', 'relay-pass-e2e'], { stdio: ['ignore', 'pipe', 'inherit'] });
  try {
    const port = Number(await new Promise((resolve) => createInterface({ input: relay.stdout }).once('line', resolve)));
    const native = new HostNative({ args: ['--trust-ca', join(dir, 'ca.pem')] });
    const data = await native.prepare();
    const folder = join(data, 'Pendrawick/Quorvalen/Keltro');
    await mkdir(folder, { recursive: true });
    const services = (password) => JSON.stringify({ feedback: { mailbox: 'feedback@maker.example', relayHost: '127.0.0.1', relayPort: port, account: 'kelt0001', password } });
    await writeFile(join(folder, 'services.json'), services('relay-pass-e2e'));
    await chmod(join(folder, 'services.json'), 0o600);
    await withFrame(native, async (h) => {
      await openView(h, 'Feedback');
      await h.page.getByTestId('fb-name').fill(' Studio 2 ');
      await h.page.getByTestId('fb-email').fill('desk@radio.example');
      await h.page.getByTestId('fb-message').fill('The mixer is lovely.');
      await h.page.getByTestId('fb-send').click();
      await h.page.getByText('Thanks — your feedback was sent.').waitFor({ timeout: 15000 });
      const mails = await readdir(out);
      assert.equal(mails.length, 1);
      const mail = JSON.parse(await readFile(join(out, mails[0]), 'utf8'));
      const [head, body] = Buffer.from(mail.data, 'base64').toString('utf8').split('\r\n\r\n');
      assert.match(head, /^Subject: Quorvalen Keltro: General$/m);
      assert.match(head, /^Reply-To: Studio 2 <desk@radio.example>$/m);
      assert.match(Buffer.from(body.replace(/\s/g, ''), 'base64').toString('utf8'), /The mixer is lovely\./);
    });
  } finally {
    relay.kill();
    await rm(dir, { recursive: true, force: true });
  }
});
