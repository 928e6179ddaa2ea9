// The one way to the native side: commands invoked by name through the bridge
// that the web view installs as `window.__keltro`, and its events dispatched by
// name to the listeners registered here.

const bridge = () => {
  const b = typeof window !== 'undefined' ? window.__keltro : undefined;
  if (!b || typeof b.invoke !== 'function' || typeof b.listen !== 'function') {
    throw new Error('native bridge unavailable');
  }
  return b;
};

/** Invokes a command; resolves with its answer, rejects with its error text. */
export function invoke(cmd, args = {}) {
  try {
    return Promise.resolve(bridge().invoke(cmd, args)).catch((e) => Promise.reject(errorText(e)));
  } catch (e) {
    return Promise.reject(errorText(e));
  }
}

/** The text of a rejection, whatever form it took. */
export function errorText(e) {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  if (e && typeof e.message === 'string') return e.message;
  try { return JSON.stringify(e); } catch { return String(e); }
}

const listeners = new Map();
let listening = false;

function dispatch(name, payload) {
  const set = listeners.get(name);
  if (!set) return;
  // No copy per event: the page adds its listeners once, at start-up.
  for (const fn of set) {
    try {
      fn(payload);
    } catch (e) {
      console.error(`listener for "${name}" failed:`, e);
    }
  }
}

/** Registers a listener for one event; throws when the bridge is missing. */
export function listen(name, fn) {
  if (!listening) {
    bridge().listen((n, payload) => dispatch(n, payload));
    listening = true;
  }
  let set = listeners.get(name);
  if (!set) listeners.set(name, (set = new Set()));
  set.add(fn);
  return () => set.delete(fn);
}


export const transport = {
  // Application
  appVersion: () => invoke('app_version'),
  machineSerial: () => invoke('machine_serial'),
  probeUrl: (url) => invoke('probe_url', { url }),
  openUrl: (url) => invoke('open_url', { url }),
  sendFeedback: (payload) => invoke('send_feedback', { payload }),
  showMainWindow: () => invoke('show_main_window'),
  checkForUpdate: () => invoke('check_update'),
  downloadAndInstall: (url, sha256) => invoke('run_update', { url, sha256 }),
  // Settings
  loadSettings: () => invoke('load_settings'),
  saveSettings: (settings) => invoke('save_settings', { settings }),
  getUiSettings: () => invoke('get_ui_settings'),
  // Board
  boardLoad: () => invoke('board_load'),
  boardApply: (op) => invoke('board_apply', { op }),
  boardArm: (columnId, cardId, force) => invoke('board_arm', { columnId, cardId, force }),
  boardAdvance: (cellId) => invoke('board_advance', { cellId }),
  boardSetLocked: (locked) => invoke('board_set_locked', { locked }),
  // Library
  libraryExport: () => invoke('library_export'),
  libraryCheck: (text) => invoke('library_import', { text, mode: 'check' }),
  libraryImport: (text, mode) => invoke('library_import', { text, mode }),
  exportLibraryFile: () => invoke('export_library_file'),
  pickLibraryFile: () => invoke('pick_library_file'),
  getLibrarySettings: () => invoke('get_library_settings'),
  setLibrarySettings: (settings) => invoke('set_library_settings', { settings }),
  listImportFiles: () => invoke('list_import_files'),
  libraryCheckFile: (name) => invoke('library_import_file', { name, mode: 'check' }),
  libraryImportFile: (name, mode) => invoke('library_import_file', { name, mode }),
  // Audio and playout
  listAudioOutputs: () => invoke('list_audio_outputs'),
  getAudioSettings: () => invoke('get_audio_settings'),
  adoptLegacyPlayoutDefault: (listIds) => invoke('adopt_legacy_playout_default', { listIds }),
  setListAudioDevice: (listId, deviceId) => invoke('set_list_audio_device', { listId, deviceId }),
  setListVolume: (listId, volume, persist) => invoke('set_list_volume', { listId, volume, persist }),
  cartPlay: (cellId, columnId, filePath, durationMs) =>
    invoke('cart_play', { cellId, columnId, filePath, durationMs }),
  preloadTrack: (columnId, path) => invoke('preload_track', { columnId, path }),
  dropPreloadedTracks: (paths) => invoke('drop_preloaded_tracks', { paths }),
  cartStop: (cellId) => invoke('cart_stop', { cellId }),
  cartFade: (cellId, rampDbPerSec) => invoke('cart_fade', { cellId, rampDbPerSec }),
  cartStopAll: () => invoke('cart_stop_all'),
  getAutocueSettings: () => invoke('get_autocue_settings'),
  setAutocueSettings: (settings) => invoke('set_autocue_settings', { settings }),
  // Files and tags
  isSupportedAudio: (path) => invoke('is_supported_audio', { path }),
  probeAudioFile: (path) => invoke('probe_audio_file', { path }),
  writeAudioTags: (path, title, artist) => invoke('write_audio_tags', { path, title, artist }),
  readArtwork: (path) => invoke('read_artwork', { path }),
  writeArtwork: (path, imagePath) => invoke('write_artwork', { path, imagePath }),
  readColour: (path) => invoke('read_colour', { path }),
  writeColour: (path, colour) => invoke('write_colour', { path, colour }),
  pickAudioFiles: () => invoke('pick_audio_files'),
  pickImageFile: () => invoke('pick_image_file'),
  pickImportFolder: () => invoke('pick_import_folder'),
  // Remote control
  getRemoteSettings: () => invoke('get_remote_settings'),
  setRemoteSettings: (settings) => invoke('set_remote_settings', { settings }),
  getUdpSettings: () => invoke('get_udp_settings'),
  setUdpSettings: (settings) => invoke('set_udp_settings', { settings }),
  getWsApiSettings: () => invoke('get_ws_api_settings'),
  setWsApiSettings: (settings) => invoke('set_ws_api_settings', { settings }),
  wsApiStatus: () => invoke('ws_api_status'),

  // Events
  onUiSettings: (fn) => listen('ui', fn),
  onCartStatus: (fn) => listen('cart-status', fn),
  onPlayoutFallback: (fn) => listen('playout-fallback', fn),
  onRemotePlay: (fn) => listen('remote-play', fn),
  onSelection: (fn) => listen('selection', fn),
  onLocked: (fn) => listen('locked', fn),
  onBoard: (fn) => listen('board', fn),
  onLibraryRepaired: (fn) => listen('library-repaired', fn),
  onVolume: (fn) => listen('volume', fn),
  onLibrarySaveFailed: (fn) => listen('library-save-failed', fn),
  onLibrarySettings: (fn) => listen('library-settings', fn),
  onDragDrop: (fn) => listen('drag-drop', fn),
};
