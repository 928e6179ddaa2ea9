// The board as the native side reports it, with the selection, the carts on
// air and the per-card caches. The board and the selection are replaced whole;
// card objects that did not change keep their identity so a board event of
// thousands of cards redraws only what changed. A cart on air keeps one record
// that its statuses change in place.
import { untrack } from 'svelte';
import { SvelteMap, SvelteSet, createSubscriber } from 'svelte/reactivity';
import { transport } from '../transport.js';
import { translate } from '../i18n/index.svelte.js';
import { showToast } from './toasts.svelte.js';

class BoardState {
  columns = $state.raw([]);
  cards = $state.raw([]);
  search = $state('');
  locked = $state(false);
  loaded = $state(false);
  loadError = $state(false);
}
export const board = new BoardState();
class SelectionState {
  value = $state.raw({});
}
/** List id -> id of its armed card, replaced whole. */
export const selection = new SelectionState();

/**
 * What the page knows of one cart on air. A record is changed in place by every
 * status of its cart, so a status allocates nothing that outlives it. Every
 * status moves the position and the levels together: the fields are plain and
 * one version wakes their readers, one signal write per status.
 */
class CartOnAir {
  key = '';
  #version = $state(0);
  #elapsedMs = 0;
  #durationMs = 0;
  #levelL = -125;
  #levelR = -125;

  get elapsedMs() { this.#version; return this.#elapsedMs; }
  get durationMs() { this.#version; return this.#durationMs; }
  get levelL() { this.#version; return this.#levelL; }
  get levelR() { this.#version; return this.#levelR; }

  /** Takes a status's fields, waking the readers once. */
  take(p) {
    this.#elapsedMs = p.positionMs;
    this.#durationMs = p.durationMs;
    this.#levelL = p.levelL ?? -125;
    this.#levelR = p.levelR ?? -125;
    this.#version++;
  }
}

/** Cart id -> its `CartOnAir` {key, elapsedMs, durationMs, levelL, levelR}, for every cart on air. */
export const cartStatus = new SvelteMap();
// Records of carts that went off air, taken again by the next carts to start.
const spareRecords = [];

// Per card id read through `cartOnAir`, what wakes its readers when its cart
// starts or stops; an entry leaves with its last reader.
const onAirReaders = new Map();

/**
 * The `CartOnAir` record of card `id`, undefined off air. Unlike a read of
 * `cartStatus`, which any cart starting or stopping wakes, this wakes only
 * when this card's own cart starts or stops.
 */
export function cartOnAir(id) {
  if ($effect.tracking()) {
    let entry = onAirReaders.get(id);
    if (entry === undefined) {
      entry = { update: null, subscribe: null };
      const own = entry;
      entry.subscribe = createSubscriber((update) => {
        own.update = update;
        return () => {
          if (onAirReaders.get(id) === own) onAirReaders.delete(id);
        };
      });
      onAirReaders.set(id, entry);
    }
    entry.subscribe();
  }
  return untrack(() => cartStatus.get(id));
}

export const pendingStarts = new SvelteSet();
export const preloadErrors = new SvelteMap();
export const artworkCache = new SvelteMap();
export const colourCache = new SvelteMap();

// Events of a kind counted, so a command's answer does not overwrite what a
// newer event of that kind reported while the command was in flight.
const eventCount = { board: 0, selection: 0 };
export const eventMarks = () => ({ ...eventCount });

const sameCard = (a, b) =>
  a.id === b.id && a.label === b.label && a.column === b.column && a.artist === b.artist &&
  a.filePath === b.filePath && a.durationMs === b.durationMs && a.exists === b.exists &&
  a.position === b.position && a.autoNext === b.autoNext;
const sameColumn = (a, b) => a.id === b.id && a.name === b.name && a.color === b.color && a.collapsed === b.collapsed;

// The items of `next`, each replaced by the item of `previous` with its id
// when that one is the same; `previous` itself when nothing changed. Items
// are first looked for at the same index (a board event mostly brings the
// board in the order it had), and by id only when that fails.
function reuse(previous, next, same) {
  if (!Array.isArray(next)) return [];
  let byId = null;
  let changed = next.length !== previous.length;
  const out = new Array(next.length);
  for (let i = 0; i < next.length; i++) {
    const item = next[i];
    let old = previous[i];
    if (old === undefined || old.id !== item?.id) {
      byId ??= new Map(previous.map((p) => [p.id, p]));
      old = byId.get(item?.id);
      changed = true;
    }
    if (old !== undefined && same(old, item)) {
      out[i] = old;
    } else {
      out[i] = item;
      changed = true;
    }
  }
  return changed ? out : previous;
}

export function setBoard(value) {
  board.columns = reuse(board.columns, value?.columns, sameColumn);
  board.cards = reuse(board.cards, value?.cards, sameCard);
}

/** Selection from an event: lists absent from it lose their entry. */
export function setSelection(value) {
  selection.value = value && typeof value === 'object' && !Array.isArray(value) ? { ...value } : {};
}

export function boardEvent(payload) {
  eventCount.board++;
  setBoard(payload);
}
export function selectionEvent(payload) {
  eventCount.selection++;
  setSelection(payload);
}

/** Applies a command answer's board and selection unless newer events came meanwhile. */
export function applyAnswer(marks, { board: b, selection: s }) {
  if (b !== undefined && marks.board === eventCount.board) setBoard(b);
  if (s !== undefined && marks.selection === eventCount.selection) setSelection(s);
}

let boardChangeFailedShown = false;

/** One board edit through the native side; answers the result or null. */
export async function applyBoardOp(op) {
  const marks = eventMarks();
  try {
    const result = await transport.boardApply(op);
    applyAnswer(marks, { board: result.board, selection: result.selection });
    boardChangeFailedShown = false;
    return result;
  } catch (error) {
    console.warn('board change failed', op?.op, error);
    if (!boardChangeFailedShown) {
      boardChangeFailedShown = true;
      showToast(translate('board.saveFailed', { error }), 'error', 6000);
    }
    return null;
  }
}

export function cartStatusEvent(p) {
  if (!p || typeof p.cellId !== 'string') return;
  pendingStarts.delete(p.cellId);
  let record = cartStatus.get(p.cellId);
  if (p.state === 'stopped') {
    if (record !== undefined) {
      cartStatus.delete(p.cellId);
      spareRecords.push(record);
      onAirReaders.get(p.cellId)?.update?.();
    }
    return;
  }
  const fresh = record === undefined;
  if (fresh) {
    record = spareRecords.pop() ?? new CartOnAir();
    record.key = p.cellId;
  }
  record.take(p);
  if (fresh) {
    cartStatus.set(p.cellId, record);
    onAirReaders.get(p.cellId)?.update?.();
  }
}

/** The default colours of the lists by position. */
export const LIST_COLOURS = ['#ef4444', '#f97316', '#eab308', '#22c55e', '#06b6d4', '#3b82f6', '#8b5cf6', '#ec4899'];

/** List colours being picked in Configuration and not yet stored. */
export const pendingListColours = new SvelteMap();

export function listColour(columnId) {
  const picked = pendingListColours.get(columnId);
  if (picked) return picked;
  const index = board.columns.findIndex((c) => c.id === columnId);
  if (index < 0) return LIST_COLOURS[0];
  return board.columns[index].color || LIST_COLOURS[index % LIST_COLOURS.length];
}
