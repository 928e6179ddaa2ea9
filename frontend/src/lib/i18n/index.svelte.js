// Message catalogues and `translate`. The current language is reactive, so a
// component that translates re-renders when the language changes.
import en from './en.json';
import de from './de.json';
import es from './es.json';
import fr from './fr.json';
import it from './it.json';
import nl from './nl.json';
import pt from './pt.json';

export const LANGUAGES = [
  { id: 'en', name: 'English' },
  { id: 'de', name: 'Deutsch' },
  { id: 'es', name: 'Español' },
  { id: 'fr', name: 'Français' },
  { id: 'it', name: 'Italiano' },
  { id: 'nl', name: 'Nederlands' },
  { id: 'pt', name: 'Português' },
];
export const LANGUAGE_IDS = LANGUAGES.map((l) => l.id);
export const isLanguage = (v) => typeof v === 'string' && LANGUAGE_IDS.includes(v);

const catalogues = { en, de, es, fr, it, nl, pt };

export const language = $state({ id: 'en' });

function lookup(catalogue, key) {
  let node = catalogue;
  for (const part of key.split('.')) {
    if (node === null || typeof node !== 'object' || !(part in node)) return undefined;
    node = node[part];
  }
  return typeof node === 'string' ? node : undefined;
}

/** The text of a dotted key in the current language, then English, then the key. */
export function translate(key, values) {
  const text = lookup(catalogues[language.id], key) ?? lookup(en, key) ?? key;
  if (!values) return text;
  return text.replace(/\{(\w+)\}/g, (whole, name) => (name in values ? String(values[name]) : whole));
}
export const t = translate;
