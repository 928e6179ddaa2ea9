// Texts shared by every place that imports a library.
import { translate } from './i18n/index.svelte.js';

export function importSuccessText(result) {
  if (result?.mode === 'append') {
    return translate('library.appended', { added: result.added ?? 0, newLists: result.newColumns ?? 0 });
  }
  return translate('library.replaced', { lists: result?.columns ?? 0, carts: result?.cards ?? 0 });
}

export const withoutJson = (name) => String(name ?? '').replace(/\.json$/i, '');
