// What the presenter does to cards: arm, play, stop, fade, pre-load and add.
import { transport } from '../transport.js';
import { translate } from '../i18n/index.svelte.js';
import { showToast } from '../state/toasts.svelte.js';
import { behaviour } from '../state/settings.svelte.js';
import {
  board, cartStatus, pendingStarts, preloadErrors, artworkCache, colourCache,
  applyBoardOp, applyAnswer, eventMarks,
} from '../state/board.svelte.js';
import { stem } from '../format.js';

const noPlayerSlot = (text) => /no player slot/i.test(String(text));
export const startErrorText = (text) => (noPlayerSlot(text) ? translate('cart.noPlayerSlot') : String(text));

export async function armCard(columnId, cardId) {
  const marks = eventMarks();
  try {
    const answer = await transport.boardArm(columnId, cardId, false);
    applyAnswer(marks, { selection: answer?.selection });
    if (answer?.ok) return;
  } catch (e) {
    console.warn('arm failed', e);
  }
  showToast(translate('board.armRefused'), 'info', 3000);
}

export async function playCart(card) {
  if (!card.filePath) {
    console.warn('playCart: cart has no filePath');
    showToast(translate('cart.noFile'), 'error');
    return;
  }
  if (pendingStarts.has(card.id)) return;
  pendingStarts.add(card.id);
  try {
    await transport.cartPlay(card.id, card.column, card.filePath, card.durationMs);
  } catch (e) {
    pendingStarts.delete(card.id);
    showToast(startErrorText(e), 'error');
    const marks = eventMarks();
    transport.boardAdvance(card.id)
      .then((s) => applyAnswer(marks, { selection: s }))
      .catch(() => {});
  }
}

export function stopCart(cardId) {
  if (!cartStatus.has(cardId) && !pendingStarts.has(cardId)) return;
  return transport.cartStop(cardId).catch((e) => console.warn('cart stop failed', e));
}

export function fadeCart(cardId) {
  return transport.cartFade(cardId, behaviour.retrigger.rampDbPerSec)
    .catch((e) => console.warn('cart fade failed', e));
}

export function stopAll() {
  return transport.cartStopAll().catch((e) => console.warn('stop all failed', e));
}

/** A click on a card while Play on click is on. */
export async function playOnClick(card) {
  if (cartStatus.has(card.id)) {
    const mode = behaviour.retrigger.mode;
    if (mode === 'replay') await playCart(card);
    else if (mode === 'fadeOut') await fadeCart(card.id);
    else await stopCart(card.id);
    return;
  }
  for (const other of board.cards) {
    if (other.column === card.column && other.id !== card.id && cartStatus.has(other.id)) stopCart(other.id);
  }
  const marks = eventMarks();
  try {
    const answer = await transport.boardArm(card.column, card.id, true);
    applyAnswer(marks, { selection: answer?.selection });
  } catch (e) {
    console.warn('arm failed', e);
  }
  if (card.exists !== false && !preloadErrors.has(card.id)) await playCart(card);
}

// A pre-load that failed for lack of resources says nothing about the file:
// the cart simply starts cold, so it is not marked unplayable.
const RESOURCE_FAILURE = /too many open files|cannot allocate memory|out of memory|resource temporarily unavailable|no space left/i;
export const isResourceFailure = (text) => RESOURCE_FAILURE.test(String(text));

// Pre-load runs: the heads of all files are decoded ahead, four at a time.
let runNumber = 0;
let lastRunKeys = null;
// Card objects already found in the last run's set: a board event keeps the
// objects of unchanged cards, so only the cards it changed are keyed again.
let seenInLastRun = new WeakSet();
const runKey = (c) => JSON.stringify([c.id, c.column, c.filePath, c.exists !== false]);

export function startPreloadRun(cards = board.cards) {
  const run = ++runNumber;
  const queue = [...cards];
  lastRunKeys = new Set(queue.map(runKey));
  seenInLastRun = new WeakSet(queue);
  let next = 0;
  const worker = async () => {
    while (run === runNumber && next < queue.length) {
      const card = queue[next++];
      if (!card.filePath || card.exists === false) {
        preloadErrors.delete(card.id);
        continue;
      }
      try {
        await transport.preloadTrack(card.column, card.filePath);
        preloadErrors.delete(card.id);
      } catch (e) {
        if (isResourceFailure(e)) {
          console.warn('pre-load skipped for lack of resources', card.filePath, e);
          preloadErrors.delete(card.id);
        } else {
          preloadErrors.set(card.id, String(e));
        }
      }
    }
  };
  return Promise.all(Array.from({ length: Math.min(4, queue.length) }, worker));
}

/** A board event starts a run when it brings a card the last run did not have. */
export function preloadIfBoardChanged() {
  if (!lastRunKeys) return;
  const fresh = (c) => {
    if (seenInLastRun.has(c)) return false;
    if (!lastRunKeys.has(runKey(c))) return true;
    seenInLastRun.add(c);
    return false;
  };
  if (board.cards.some(fresh)) startPreloadRun();
}

// Artwork and colour of each file, asked once per path.
const inFlight = new Set();
export function requestFileLooks(path) {
  if (!path) return;
  if (!artworkCache.has(path) && !inFlight.has('a' + path)) {
    inFlight.add('a' + path);
    transport.readArtwork(path)
      .then((v) => artworkCache.set(path, typeof v === 'string' ? v : null))
      .catch(() => artworkCache.set(path, null))
      .finally(() => inFlight.delete('a' + path));
  }
  if (!colourCache.has(path) && !inFlight.has('c' + path)) {
    inFlight.add('c' + path);
    transport.readColour(path)
      .then((v) => colourCache.set(path, typeof v === 'string' ? v : null))
      .catch(() => colourCache.set(path, null))
      .finally(() => inFlight.delete('c' + path));
  }
}
export function refreshArtwork(path) {
  artworkCache.delete(path);
  requestFileLooks(path);
}

export async function addCartFromPath(columnId, path, before) {
  let info;
  try {
    info = await transport.probeAudioFile(path);
  } catch (e) {
    console.warn('probe failed', e);
    showToast(translate('cart.probeFailed', { name: stem(path) }), 'error', 5000);
    return null;
  }
  const title = typeof info?.title === 'string' ? info.title.trim() : '';
  const card = {
    id: '',
    label: title || stem(path),
    artist: typeof info?.artist === 'string' ? info.artist.trim() : '',
    column: columnId,
    filePath: path,
    durationMs: Number.isInteger(info?.durationMs) && info.durationMs >= 0 ? info.durationMs : 0,
    exists: true,
    position: 0,
  };
  const result = await applyBoardOp({ op: 'insertCard', card, before: before ?? null });
  if (result?.ok) return result.id;
  if (result) console.warn('addCartFromPath: no list with id', columnId);
  return null;
}

/** Adds audio files in their order; answers how many cards were added. */
export async function addFiles(columnId, paths, before = null) {
  const supported = [];
  for (const path of paths) {
    let ok = false;
    try { ok = (await transport.isSupportedAudio(path)) === true; } catch { ok = false; }
    if (ok) supported.push(path);
  }
  const skipped = paths.length - supported.length;
  if (skipped > 0) showToast(translate('board.skippedUnsupported', { count: skipped }), 'info', 5000);
  let added = 0;
  for (const path of supported) {
    if (await addCartFromPath(columnId, path, before)) added++;
  }
  if (added > 0) startPreloadRun();
  return added;
}

/** The "+" of a list and a double click on its empty space. */
export async function addByDialog(columnId) {
  let paths;
  try {
    paths = await transport.pickAudioFiles();
  } catch (e) {
    console.warn('file dialog failed', e);
    return;
  }
  if (!Array.isArray(paths) || paths.length === 0) return;
  await addFiles(columnId ?? board.columns[0]?.id, paths, null);
}
