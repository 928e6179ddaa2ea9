// Boards for tests and benchmarks, in the form the native side sends them.
export const LIST_NAMES = ['Jingles', 'Beds', 'Liners', 'Idents', 'Sweepers & Bumpers', 'Stingers', 'Promos', 'DJ Drops'];

export function makeBoard(cardCount, { lists = 8, exists = true } = {}) {
  const columns = Array.from({ length: lists }, (_, i) => ({ id: `list-${i + 1}`, name: LIST_NAMES[i] ?? `List ${i + 1}` }));
  const cards = [];
  for (let i = 0; i < cardCount; i++) {
    const column = columns[i % lists].id;
    cards.push({
      id: `card-${i + 1}`,
      label: `Cart ${i + 1}`,
      column,
      artist: i % 3 === 0 ? 'Station Voice' : '',
      filePath: `/audio/cart-${i + 1}.wav`,
      durationMs: 5000 + (i % 50) * 1000,
      exists,
      position: (Math.floor(i / lists) + 1) * 1000,
    });
  }
  return { columns, cards };
}

/** The first card of every list armed. */
export function firstSelection(board) {
  const sel = {};
  for (const card of [...board.cards].sort((a, b) => a.position - b.position)) {
    if (!(card.column in sel)) sel[card.column] = card.id;
  }
  return sel;
}
