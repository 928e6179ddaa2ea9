// Files dragged from the desktop: the shell reports positions in physical
// pixels; the element under the pointer decides where the files go.
import { translate } from '../i18n/index.svelte.js';
import { showToast } from '../state/toasts.svelte.js';
import { ui } from '../state/ui.svelte.js';
import { editDrawer } from '../state/views.svelte.js';
import { addFiles } from './actions.js';
import { nextCardId } from './layout.js';

export const dropHighlight = $state({ board: false });

/** The edit drawer registers its artwork drop here while it is open. */
export const artworkDrop = { target: null, onDrop: null };

function elementAt(position) {
  const ratio = window.devicePixelRatio || 1;
  const x = (Number(position?.x) || 0) / ratio;
  const y = (Number(position?.y) || 0) / ratio;
  return { el: document.elementFromPoint(x, y), y };
}

function overArtwork(el) {
  return editDrawer.open && artworkDrop.target && el && artworkDrop.target.contains(el);
}

/** Where a drop at this element goes: {columnId, before} or null. */
export function dropTarget(el, y) {
  const column = el?.closest?.('[data-column-id]');
  if (!column) return null;
  const columnId = column.dataset.columnId;
  const card = el.closest('[data-card-id]');
  if (!card) return { columnId, before: null };
  const rect = card.getBoundingClientRect();
  if (y < rect.top + rect.height / 2) return { columnId, before: card.dataset.cardId };
  return { columnId, before: nextCardId(card) };
}

function clear() {
  dropHighlight.board = false;
  editDrawer.artworkDropActive = false;
}

export async function handleDragDrop(p) {
  if (!ui.allow_drop) {
    clear();
    return;
  }
  const type = p?.type;
  if (type === 'leave') {
    clear();
    return;
  }
  const { el, y } = elementAt(p?.position);
  if (type === 'enter' || type === 'over') {
    const art = overArtwork(el);
    editDrawer.artworkDropActive = Boolean(art);
    dropHighlight.board = !art && !editDrawer.open && Boolean(el?.closest?.('[data-column-id]'));
    return;
  }
  if (type !== 'drop') return;
  clear();
  const paths = Array.isArray(p?.paths) ? p.paths.filter((x) => typeof x === 'string') : [];
  if (paths.length === 0) return;
  if (overArtwork(el)) {
    artworkDrop.onDrop?.(paths[0]);
    return;
  }
  if (editDrawer.open) return;
  const target = dropTarget(el, y);
  if (!target) return;
  const added = await addFiles(target.columnId, paths, target.before);
  if (added > 0) showToast(translate('board.added', { count: added }), 'success');
}
