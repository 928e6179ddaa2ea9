// Fails when a message catalogue's key set differs from the English one, when
// a text names a placeholder that the English text does not, or when a text
// uses a word that its language's glossary replaces by the one term kept for
// that thing.
import { readFile, readdir } from 'node:fs/promises';

const dir = new URL('../src/lib/i18n/', import.meta.url);
const flatten = (obj, prefix = '', out = {}) => {
  for (const [k, v] of Object.entries(obj)) {
    const key = prefix ? `${prefix}.${k}` : k;
    if (v && typeof v === 'object') flatten(v, key, out); else out[key] = v;
  }
  return out;
};
const load = async (file) => flatten(JSON.parse(await readFile(new URL(file, dir), 'utf8')));
const placeholders = (text) => new Set(String(text).match(/\{[a-zA-Z]+\}/g) ?? []);

// One term for each thing in each language: the term used, and the words for
// the same thing that no text may use (placeholders are not words).
const GLOSSARY = {
  en: [{ term: 'cart', avoid: ['card', 'cards', 'cartridge', 'cartridges'] }],
  de: [{ term: 'Cart', avoid: ['Karte', 'Karten', 'Kartusche', 'Kartuschen', 'Patrone', 'Patronen'] }],
  es: [{ term: 'cartucho', avoid: ['cart', 'carts', 'tarjeta', 'tarjetas'] }],
  fr: [{ term: 'cartouche', avoid: ['cart', 'carts', 'carte', 'cartes'] }],
  it: [{ term: 'cartuccia', avoid: ['cart', 'carts'] }],
  nl: [{ term: 'cart', avoid: ['kaart', 'kaarten', 'cartridge', 'cartridges'] }],
  pt: [{ term: 'cartucho', avoid: ['cart', 'carts', 'cartão', 'cartões'] }],
};
// Words that name something else and may stay: sound cards.
const ALLOWED = {
  en: /sound cards?/giu,
  de: /soundkarten?/giu,
  es: /tarjetas? de sonido/giu,
  fr: /cartes? son/giu,
  nl: /geluidskaarten?/giu,
  pt: /placas? de som/giu,
};
const wholeWords = (words) => new RegExp(`(?<![\\p{L}\\p{N}])(${words.join('|')})(?![\\p{L}\\p{N}])`, 'iu');

function checkTerms(lang, cat) {
  let found = 0;
  for (const [key, text] of Object.entries(cat)) {
    const words = String(text).replace(/\{[a-zA-Z]+\}/g, '').replace(ALLOWED[lang] ?? /$^/gu, '');
    for (const { term, avoid } of GLOSSARY[lang] ?? []) {
      const hit = words.match(wholeWords(avoid));
      if (hit) { console.error(`${lang}.json: ${key} says "${hit[0]}" where the catalogue says "${term}"`); found++; }
    }
  }
  return found;
}

let problems = 0;
const en = await load('en.json');
problems += checkTerms('en', en);
const files = (await readdir(dir)).filter((f) => f.endsWith('.json') && f !== 'en.json');
for (const file of files) {
  const cat = await load(file);
  problems += checkTerms(file.replace('.json', ''), cat);
  for (const key of Object.keys(en)) {
    if (!(key in cat)) { console.error(`${file}: missing ${key}`); problems++; continue; }
    for (const p of placeholders(cat[key])) {
      if (!placeholders(en[key]).has(p)) { console.error(`${file}: ${key} uses unknown ${p}`); problems++; }
    }
  }
  for (const key of Object.keys(cat)) {
    if (!(key in en)) { console.error(`${file}: extra ${key}`); problems++; }
  }
}
if (files.length !== 6) { console.error(`expected 6 translated catalogues, found ${files.length}`); problems++; }
if (problems) process.exit(1);
console.log(`catalogues agree: ${Object.keys(en).length} keys in ${files.length + 1} languages`);
