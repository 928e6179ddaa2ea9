// The import folder, as the native side reports it.
export const importFolder = $state({ path: null });

export function applyLibrarySettings(s) {
  const p = s && typeof s === 'object' ? s.importPath : null;
  importFolder.path = typeof p === 'string' && p !== '' ? p : null;
}
