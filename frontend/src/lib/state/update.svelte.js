// The update check and the download-and-install flow.
import { transport } from '../transport.js';
import { translate } from '../i18n/index.svelte.js';
import { showToast } from './toasts.svelte.js';

export const update = $state({ state: 'idle', current: '', latest: '', url: '', sha256: '' });

/** Checks for an update; an announced check reports the outcome or installs. */
export async function checkForUpdate({ announced = false } = {}) {
  if (update.state === 'checking' || update.state === 'downloading') return;
  update.state = 'checking';
  try {
    const info = await transport.checkForUpdate();
    update.current = info?.current ?? '';
    update.latest = info?.latest ?? '';
    update.url = info?.url ?? '';
    update.sha256 = info?.sha256 ?? '';
    // No newest version named: nothing was fetched, so nothing is known.
    update.state = info?.available ? 'available' : update.latest ? 'current' : 'error';
  } catch (e) {
    console.warn('update check failed', e);
    update.state = 'error';
    if (announced) showToast(translate('update.checkFailed', { error: String(e) }), 'error', 6000);
    return;
  }
  if (!announced) return;
  if (update.state === 'available') await downloadAndInstall();
  else if (update.state === 'current') showToast(translate('update.upToDate'), 'success');
  // Without an installer address no update server is set up; with one, it did not answer.
  else showToast(translate(update.url ? 'update.unreachable' : 'update.noSource'), 'error', 6000);
}

export async function downloadAndInstall() {
  if (update.state !== 'available' || !update.url) return;
  update.state = 'downloading';
  showToast(translate('update.downloading'), 'info', 8000);
  try {
    await transport.downloadAndInstall(update.url, update.sha256);
  } catch (e) {
    console.warn('update download failed', e);
    update.state = 'available';
    showToast(translate('update.downloadFailed'), 'error', 6000);
  }
}
