// Scripted native sides for the start-up and frame tests.
import { FakeNative } from './fake-native.mjs';
import { makeBoard, firstSelection } from './boards.mjs';

/** A native side that answers the start-up like a fresh installation. */
export function healthyNative(overrides = {}, board = makeBoard(12)) {
  const selection = firstSelection(board);
  return new FakeNative({
    get_ui_settings: () => ({}),
    load_settings: () => ({}),
    save_settings: () => null,
    get_audio_settings: () => ({ playoutDeviceId: null, listDeviceIds: {}, listVolumes: {} }),
    board_load: () => ({ board, selection, locked: false, loadFailed: false, error: null }),
    adopt_legacy_playout_default: () => 0,
    get_library_settings: () => ({ importPath: null }),
    check_update: () => ({ available: false, current: '35.1204', latest: '35.1204', url: '', sha256: '' }),
    app_version: () => '35.1204',
    read_artwork: () => null,
    read_colour: () => null,
    preload_track: () => null,
    show_main_window: () => null,
    ...overrides,
  });
}
