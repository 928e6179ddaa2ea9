// Card drags on SortableJS. A finished drag is only an intention: the widget's
// own DOM move is undone at once and the move is asked of the native side, whose
// answer (or refusal) redraws the board.
import Sortable from 'sortablejs';
import { applyBoardOp } from '../state/board.svelte.js';
import { ui } from '../state/ui.svelte.js';
import { nextCardId } from './layout.js';

let lastDrop = 0;
/** While a card is dragged, the lists keep their rendered windows. */
export const dragging = $state({ active: false });
/** True right after a drop, so the click that ends a drag does not arm. */
export const justDropped = () => performance.now() - lastDrop < 250;

export function makeSortable(listEl) {
  let origin = null;
  return Sortable.create(listEl, {
    group: 'board',
    forceFallback: true,
    fallbackTolerance: 4,
    animation: 120,
    draggable: '[data-card-id]',
    filter: 'button',
    preventOnFilter: false,
    disabled: !ui.allow_dragndrop,
    onStart(evt) {
      dragging.active = true;
      origin = { parent: evt.from, next: evt.item.nextSibling };
    },
    onEnd(evt) {
      lastDrop = performance.now();
      const { item, to } = evt;
      const before = nextCardId(item);
      const moved = evt.from !== to || evt.oldIndex !== evt.newIndex;
      if (origin) origin.parent.insertBefore(item, origin.next);
      origin = null;
      dragging.active = false;
      if (!moved || !ui.allow_dragndrop) return;
      applyBoardOp({ op: 'moveCard', id: item.dataset.cardId, column: to.dataset.columnId, before });
    },
  });
}
