// The height a card takes in its list, margin included (the card is 130 px).
export const CARD_PITCH = 138;

/** The id of the card a drop or a move lands before: the next card, or the
 *  card a spacer stands in for; null at the end of the list. */
export function nextCardId(el) {
  let next = el.nextElementSibling;
  while (next && !next.dataset?.cardId && next.dataset?.nextCardId === undefined) next = next.nextElementSibling;
  if (!next) return null;
  return next.dataset.cardId ?? (next.dataset.nextCardId || null);
}
