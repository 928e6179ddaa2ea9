// The cards shown per list: filtered by the search text and ordered by
// position. Derived once for the whole board, so a list reads its own slice.
import { board } from '../state/board.svelte.js';

export const searchText = () => board.search.trim().toLowerCase();

export function matches(card, needle) {
  return card.label.toLowerCase().includes(needle) || (card.artist ?? '').toLowerCase().includes(needle);
}

class Shown {
  // The lists' ids only: a list renamed or recoloured sorts nothing again.
  #columnIds = $derived(board.columns.map((c) => c.id).join('\n'));
  byColumn = $derived.by(() => {
    const needle = searchText();
    const ids = this.#columnIds;
    const map = new Map(ids === '' ? [] : ids.split('\n').map((id) => [id, []]));
    for (const card of board.cards) {
      if (needle && !matches(card, needle)) continue;
      map.get(card.column)?.push(card);
    }
    for (const list of map.values()) list.sort((a, b) => a.position - b.position);
    return map;
  });
  count = $derived.by(() => {
    let n = 0;
    for (const list of this.byColumn.values()) n += list.length;
    return n;
  });
}
export const shown = new Shown();
