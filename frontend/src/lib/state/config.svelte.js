// What the configuration drawer keeps while the page lives: its tab, the
// autocue and remote settings once loaded, the audio devices, and the library
// actions of the System tab.
import { transport } from '../transport.js';

export const config = $state({ tab: 'system' });

export const autocue = $state({ enabled: false, thresholdDb: -60, loaded: false, failed: false, loading: false });

export const devices = $state({ state: 'idle', list: [], listDeviceIds: {} });

export const remote = $state({
  allow: '', udpPort: 9251, udpEnabled: true, wsPort: 9252, wsEnabled: false, token: '',
  loaded: false, failed: false, loading: false, status: { running: false, error: '' },
});

export const libraryAction = $state({ running: null, question: null, error: '', success: '', skipped: [], folderError: '', saving: false });

export function clearLibraryMessages() {
  Object.assign(libraryAction, { question: null, error: '', success: '', skipped: [], folderError: '' });
}

/** Loads what the drawer shows, on each opening until a load has succeeded. */
export function loadOnOpen() {
  if (!autocue.loaded && !autocue.loading) {
    autocue.loading = true;
    autocue.failed = false;
    transport.getAutocueSettings().then(
      (s) => Object.assign(autocue, { enabled: s?.enabled === true, thresholdDb: Number.isFinite(s?.thresholdDb) ? Math.round(s.thresholdDb) : -60, loaded: true }),
      () => (autocue.failed = true),
    ).finally(() => (autocue.loading = false));
  }
  if (devices.state === 'idle') {
    devices.state = 'loading';
    Promise.all([transport.listAudioOutputs(), transport.getAudioSettings()]).then(
      ([list, settings]) => {
        devices.list = Array.isArray(list) ? list : [];
        devices.listDeviceIds = settings?.listDeviceIds && typeof settings.listDeviceIds === 'object' ? { ...settings.listDeviceIds } : {};
        devices.state = 'ok';
      },
      () => (devices.state = 'error'),
    );
  }
  if (!remote.loaded && !remote.loading) {
    remote.loading = true;
    remote.failed = false;
    Promise.all([transport.getRemoteSettings(), transport.getUdpSettings(), transport.getWsApiSettings()]).then(
      ([r, u, w]) => {
        Object.assign(remote, {
          allow: allowText(r),
          udpPort: u?.port ?? 9251, udpEnabled: u?.enabled !== false,
          wsPort: w?.port ?? 9252, wsEnabled: w?.enabled === true, token: typeof w?.token === 'string' ? w.token : '',
          loaded: true,
        });
        readWsStatus();
      },
      () => (remote.failed = true),
    ).finally(() => (remote.loading = false));
  }
}

export const allowText = (r) => (Array.isArray(r?.allow) ? r.allow.join('\n') : '');

export function readWsStatus() {
  return transport.wsApiStatus().then(
    (s) => (remote.status = { running: s?.running === true, error: typeof s?.error === 'string' ? s.error : '' }),
    () => (remote.status = { running: false, error: '' }),
  );
}

/**
 * Which device a list's stored choice shows: the device with that id, else the
 * one device of that name (when no "name (2)" exists beside it); `missing` when
 * a choice is stored but no device matches.
 */
export function shownDevice(stored, list) {
  if (stored == null || stored === '') return { id: '', missing: false };
  const byId = list.find((d) => d.id === stored);
  if (byId) return { id: byId.id, missing: false };
  const named = list.filter((d) => d.name === stored);
  if (named.length === 1 && !list.some((d) => d.name === `${stored} (2)`)) return { id: named[0].id, missing: false };
  return { id: '', missing: true };
}

/** A port typed by the user: a whole number 1..65535, else null. */
export function parsePort(text) {
  const s = String(text).trim();
  if (!/^\d+$/.test(s)) return null;
  const n = Number(s);
  return n >= 1 && n <= 65535 ? n : null;
}
