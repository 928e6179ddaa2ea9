// The nine UI switches the native side holds (changed by remote control).
import { views, closeEditDrawer, closeRemoveConfirm } from './views.svelte.js';
import { pendingListColours } from './board.svelte.js';

export const UI_DEFAULTS = {
  show_configuration: true,
  allow_add_track: true,
  allow_dragndrop: true,
  allow_drop: true,
  allow_modifying_lists: true,
  board_always_locked: false,
  allow_import: true,
  show_mixer: true,
  allow_auto_next: true,
};

export const ui = $state({ ...UI_DEFAULTS });

/** Takes each switch from the payload when it is a boolean, else its default. */
export function applyUiSwitches(payload) {
  const p = payload && typeof payload === 'object' ? payload : {};
  for (const key of Object.keys(UI_DEFAULTS)) {
    ui[key] = typeof p[key] === 'boolean' ? p[key] : UI_DEFAULTS[key];
  }
  if (!ui.show_configuration) views.configuration = false;
  if (!ui.show_mixer) views.mixer = false;
  if (!ui.allow_modifying_lists) pendingListColours.clear();
  if (ui.board_always_locked) {
    closeEditDrawer();
    closeRemoveConfirm();
  }
}
