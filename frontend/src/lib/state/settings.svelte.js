// Theme, mode, language, the settings cache and the cart behaviour settings,
// with the front-end's own keys in settings.json.
import { transport } from '../transport.js';
import { isTheme, isMode, DEFAULT_THEME } from '../themes.js';
import { language, isLanguage } from '../i18n/index.svelte.js';

export const theme = $state({ id: DEFAULT_THEME, mode: 'dark' });
class SettingsCache {
  value = $state.raw({});
}
/** settings.json as load_settings answered it, with every key saved since merged in. */
export const settingsCache = new SettingsCache();
export const behaviour = $state({
  retrigger: { mode: 'stop', rampDbPerSec: 20, rightClick: 'none' },
  playOnClick: false,
  fullHeightProgressBar: false,
});

const RETRIGGER_MODES = ['fadeOut', 'replay', 'stop'];
const RIGHT_CLICK = ['none', 'stop', 'fadeOut'];

const storage = {
  get(key) { try { return localStorage.getItem(key); } catch { return null; } },
  set(key, value) { try { localStorage.setItem(key, value); } catch { /* storage unavailable */ } },
};

function setRootAttributes() {
  const root = document.documentElement;
  root.setAttribute('data-theme', theme.id);
  root.setAttribute('data-mode', theme.mode);
  root.setAttribute('lang', language.id);
}

/** Start-up: theme, mode and language from local storage, each only when valid. */
export function readLocalAppearance() {
  const storedTheme = storage.get('rnx.theme');
  const storedMode = storage.get('rnx.mode');
  const storedLocale = storage.get('rnx.locale');
  if (isTheme(storedTheme)) theme.id = storedTheme;
  if (isMode(storedMode)) theme.mode = storedMode;
  if (isLanguage(storedLocale)) language.id = storedLocale;
  setRootAttributes();
}

function storeThemeLocally() {
  storage.set('rnx.theme', theme.id);
  storage.set('rnx.mode', theme.mode);
}

/** Applies the appearance keys of a loaded settings object, each when valid. */
export function applyStoredAppearance(s) {
  if (isTheme(s.theme)) theme.id = s.theme;
  if (isMode(s.mode)) theme.mode = s.mode;
  if (isTheme(s.theme) || isMode(s.mode)) storeThemeLocally();
  if (isLanguage(s.language)) {
    language.id = s.language;
    storage.set('rnx.locale', s.language);
  }
  setRootAttributes();
}

/** Takes the cart behaviour keys of the cache when they have the right types. */
export function applyStoredBehaviour(s) {
  if (typeof s.fullHeightProgressBar === 'boolean') behaviour.fullHeightProgressBar = s.fullHeightProgressBar;
  if (typeof s.playOnClick === 'boolean') behaviour.playOnClick = s.playOnClick;
  const r = s.retrigger;
  if (r && typeof r === 'object' && !Array.isArray(r)) {
    const next = { ...behaviour.retrigger };
    if (RETRIGGER_MODES.includes(r.mode)) next.mode = r.mode;
    if (typeof r.rampDbPerSec === 'number' && Number.isFinite(r.rampDbPerSec)) {
      next.rampDbPerSec = Math.min(50, Math.max(3, Math.round(r.rampDbPerSec)));
    }
    if (RIGHT_CLICK.includes(r.rightClick)) next.rightClick = r.rightClick;
    behaviour.retrigger = next;
  }
}

let saveChain = Promise.resolve();

/** Merges keys into the cache at once and queues their save behind earlier ones. */
export function saveSettingsKeys(keys) {
  settingsCache.value = { ...settingsCache.value, ...keys };
  const copy = JSON.parse(JSON.stringify(keys));
  saveChain = saveChain.then(() => transport.saveSettings(copy).catch(() => {}));
  return saveChain;
}

let appearanceTimer = null;
function appearanceChanged() {
  clearTimeout(appearanceTimer);
  appearanceTimer = setTimeout(() => {
    saveSettingsKeys({ theme: theme.id, mode: theme.mode, language: language.id });
  }, 400);
}

export function chooseTheme(id) {
  if (!isTheme(id)) return;
  theme.id = id;
  setRootAttributes();
  storeThemeLocally();
  appearanceChanged();
}

export function toggleMode() {
  theme.mode = theme.mode === 'dark' ? 'light' : 'dark';
  setRootAttributes();
  storeThemeLocally();
  appearanceChanged();
}

export function chooseLanguage(id) {
  if (!isLanguage(id)) return;
  language.id = id;
  setRootAttributes();
  storage.set('rnx.locale', id);
  appearanceChanged();
}

export function setPlayOnClick(on) {
  behaviour.playOnClick = on;
  saveSettingsKeys({ playOnClick: on });
}
export function setFullHeightProgressBar(on) {
  behaviour.fullHeightProgressBar = on;
  saveSettingsKeys({ fullHeightProgressBar: on });
}
export function setRetrigger(change) {
  behaviour.retrigger = { ...behaviour.retrigger, ...change };
  saveSettingsKeys({ retrigger: { ...behaviour.retrigger } });
}
