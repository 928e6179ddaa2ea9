// Which views, drawers and dialogs are open. Views of the menu are registered
// in src/views/registry.js; their open flags live here.
export const views = $state({
  about: false,
  credits: false,
  licence: false,
  news: false,
  manual: false,
  feedback: false,
  configuration: false,
  mixer: false,
  importDrawer: false,
});

export const editDrawer = $state({ open: false, id: null, title: '', artist: '', artworkDropActive: false });
export const removeConfirm = $state({ open: false, id: null, title: '', artist: '' });

export function openEditDrawer(card) {
  Object.assign(editDrawer, { open: true, id: card.id, title: card.label, artist: card.artist, artworkDropActive: false });
}
export function closeEditDrawer() {
  Object.assign(editDrawer, { open: false, artworkDropActive: false });
}
export function openRemoveConfirm(card) {
  Object.assign(removeConfirm, { open: true, id: card.id, title: card.label, artist: card.artist });
}
export function closeRemoveConfirm() {
  removeConfirm.open = false;
}
