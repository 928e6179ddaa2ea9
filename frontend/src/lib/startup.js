// The start-up sequence behind the splash. Every step is awaited; a failing
// step writes a console warning and the sequence goes on, so the frame always
// appears.
import { transport } from './transport.js';
import { translate } from './i18n/index.svelte.js';
import { showToast } from './state/toasts.svelte.js';
import {
  readLocalAppearance, applyStoredAppearance, applyStoredBehaviour, settingsCache,
} from './state/settings.svelte.js';
import { applyUiSwitches } from './state/ui.svelte.js';
import {
  board, pendingStarts, cartStatusEvent, boardEvent, selectionEvent, setBoard, setSelection,
} from './state/board.svelte.js';
import { applyLibrarySettings } from './state/library.svelte.js';
import { startListVolumes } from './state/volumes.svelte.js';
import { checkForUpdate } from './state/update.svelte.js';
import { startPreloadRun, preloadIfBoardChanged, startErrorText } from './board/actions.js';

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

function guarded(what, fn) {
  try {
    fn();
  } catch (e) {
    console.warn(what, e);
  }
}

async function uiSwitchesStep() {
  applyUiSwitches(await transport.getUiSettings());
  transport.onUiSettings(applyUiSwitches);
}

async function settingsStep() {
  try {
    const s = await transport.loadSettings();
    settingsCache.value = isObject(s) ? s : {};
    applyStoredAppearance(settingsCache.value);
  } catch (e) {
    console.warn('settings unavailable', e);
  }
}

function playbackStep() {
  transport.onCartStatus(cartStatusEvent);
  transport.onPlayoutFallback((p) => {
    console.warn(`playout fallback: list ${p?.listId} requested ${p?.requested} opened ${p?.opened}`);
    showToast(translate('cart.playoutFallback', { requested: p?.requested, opened: p?.opened }), 'error', 10000);
  });
  transport.onRemotePlay((p) => {
    if (!isObject(p) || typeof p.cellId !== 'string') return;
    if (p.error === null || p.error === undefined) {
      pendingStarts.add(p.cellId);
    } else {
      pendingStarts.delete(p.cellId);
      showToast(startErrorText(p.error), 'error');
    }
  });
}

async function boardStep() {
  guarded('selection updates unavailable', () => transport.onSelection(selectionEvent));
  guarded('lock updates unavailable', () => transport.onLocked((v) => { board.locked = v === true; }));
  guarded('board updates unavailable', () => transport.onBoard((p) => {
    boardEvent(p);
    preloadIfBoardChanged();
  }));
  guarded('library-repair notifications unavailable', () => transport.onLibraryRepaired(() => {
    board.loadError = false;
  }));
  await startListVolumes().catch((e) => console.warn('list volumes unavailable', e));
  guarded('save-failure notifications unavailable', () => transport.onLibrarySaveFailed((error) => {
    showToast(translate('board.saveFailed', { error }), 'error', 6000);
  }));

  let answer;
  try {
    answer = await transport.boardLoad();
  } catch (e) {
    console.warn('board load failed', e);
    board.loadError = true;
    board.loaded = true;
    return;
  }
  setBoard(answer?.board);
  setSelection(answer?.selection);
  board.locked = answer?.locked === true;
  board.loadError = answer?.loadFailed === true;
  board.loaded = true;
  if (board.loadError) {
    console.warn('library unreadable — the board on screen is seeded and will not be saved', answer?.error);
  }
  try {
    const adopted = await transport.adoptLegacyPlayoutDefault(board.columns.map((c) => c.id));
    if (adopted) console.info('adopted the legacy board-wide playout device onto', adopted, 'list(s)');
  } catch (e) {
    console.warn('playout-device migration failed', e);
  }
  startPreloadRun();
}

async function importFolderStep() {
  applyLibrarySettings(await transport.getLibrarySettings());
  transport.onLibrarySettings(applyLibrarySettings);
}

export const STEPS = [
  { name: 'start', percent: 10, run: async () => {} },
  { name: 'ui switches', percent: 15, run: uiSwitchesStep },
  { name: 'settings', percent: 25, run: settingsStep },
  { name: 'playback', percent: 50, run: playbackStep },
  { name: 'board', percent: 80, run: boardStep },
  { name: 'import folder', percent: 85, run: importFolderStep },
  { name: 'update check', percent: 100, run: () => checkForUpdate() },
];

// A step whose command never answers must not hold the splash for ever: after
// this long the sequence goes on, and the late answer still applies when it comes.
const STEP_PATIENCE_MS = 10000;

function patiently(step) {
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`no answer within ${STEP_PATIENCE_MS} ms`)), STEP_PATIENCE_MS);
  });
  return Promise.race([Promise.resolve().then(step.run), late]).finally(() => clearTimeout(timer));
}

/** Runs the start-up; `progress` gets each step's percentage, `done` the frame. */
export async function startUp({ progress, done }) {
  readLocalAppearance();
  transport.showMainWindow().catch(() => {});
  progress(0);
  for (const step of STEPS) {
    try {
      await patiently(step);
    } catch (e) {
      console.warn(`start-up step "${step.name}" failed`, e);
    }
    if (step.name === 'settings') applyStoredBehaviour(settingsCache.value);
    progress(step.percent);
  }
  await new Promise((r) => setTimeout(r, 280));
  done();
}
