// Writing a cart's artwork, colour, title and artist into its file, and
// removing a card from the board.
import { transport } from '../transport.js';
import { translate } from '../i18n/index.svelte.js';
import { showToast } from '../state/toasts.svelte.js';
import {
  board, colourCache, preloadErrors, cartStatus, pendingStarts, applyBoardOp,
} from '../state/board.svelte.js';
import { refreshArtwork, stopCart } from './actions.js';
import { stem } from '../format.js';

export const findCard = (id) => board.cards.find((c) => c.id === id);

export async function writeArtwork(path, imagePath) {
  try {
    await transport.writeArtwork(path, imagePath);
  } catch (e) {
    showToast(String(e), 'error', 6000);
    return false;
  }
  refreshArtwork(path);
  return true;
}

/** Saves colour, then tags, then the board; answers true when the drawer may close. */
export async function saveCardTags(id, { title, artist, colour }) {
  const card = findCard(id);
  if (!card) return true;
  const path = card.filePath;
  const current = colourCache.get(path) ?? null;
  if (path && (colour ?? null) !== current) {
    try {
      await transport.writeColour(path, colour ?? null);
    } catch (e) {
      showToast(String(e), 'error', 6000);
      return false;
    }
    colourCache.set(path, colour ?? null);
  }
  const t = title.trim();
  const a = artist.trim();
  try {
    await transport.writeAudioTags(path, t, a);
  } catch (e) {
    showToast(translate('edit.tagsFailed', { error: String(e) }), 'error', 6000);
    return false;
  }
  await applyBoardOp({ op: 'updateCardTags', id, label: t || stem(path), artist: a });
  return true;
}

export async function removeCard(id) {
  const card = findCard(id);
  if (!card) return;
  const result = await applyBoardOp({ op: 'removeCard', id });
  if (!result?.ok) return;
  if (cartStatus.has(id) || pendingStarts.has(id)) stopCart(id);
  if (card.filePath && !board.cards.some((c) => c.filePath === card.filePath)) {
    transport.dropPreloadedTracks([card.filePath]).catch(() => {});
  }
  preloadErrors.delete(id);
}
