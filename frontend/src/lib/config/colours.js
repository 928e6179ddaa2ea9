// List colours picked in the configuration drawer: shown on the board while
// picked, stored when the picker reports its choice or the drawer closes.
import { board, applyBoardOp, pendingListColours, LIST_COLOURS } from '../state/board.svelte.js';

function storedColour(id) {
  const index = board.columns.findIndex((c) => c.id === id);
  if (index < 0) return null;
  return (board.columns[index].color || LIST_COLOURS[index % LIST_COLOURS.length]).toLowerCase();
}

export async function commitListColour(id) {
  const picked = pendingListColours.get(id);
  if (!picked) return;
  if (picked !== storedColour(id)) await applyBoardOp({ op: 'setColumnColor', id, color: picked });
  if (pendingListColours.get(id) === picked) pendingListColours.delete(id);
}

export const commitAllListColours = () => Promise.all([...pendingListColours.keys()].map(commitListColour));
