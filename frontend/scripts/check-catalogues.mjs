// Fails when a message catalogue's key set differs from the English one, when
// a text names a placeholder that the English text does not, or when a text
// of a catalogue or of a user manual uses a word that its language's glossary
// replaces by the one term kept for that thing.
import { readFile, readdir } from 'node:fs/promises';
import { manualLanguages } from '../manual/build.mjs';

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
// The manuals also speak of the card: the box that shows one cart on the
// board, with its own section ("What is on a card"). It is a thing of its own,
// so its word, avoided in the catalogues, may stay in the manuals.
const MANUAL_CARD = {
  en: ['card', 'cards'],
  de: ['Karte', 'Karten'],
  es: ['tarjeta', 'tarjetas'],
  fr: ['carte', 'cartes'],
  nl: ['kaart', 'kaarten'],
  pt: ['cartão', 'cartões'],
};
const wholeWords = (words, flags = 'iu') => new RegExp(`(?<![\\p{L}\\p{N}])(${words.join('|')})(?![\\p{L}\\p{N}])`, flags);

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

// The prose of a manual page, line by line as in the file: code and tags
// blanked (keeping the line breaks), character references decoded.
const NAMED = { amp: '&', lt: '<', gt: '>', quot: '"', apos: "'", nbsp: '\u00a0' };
function manualText(html) {
  const blank = (m) => m.replace(/[^\n]/g, ' ');
  return html
    .replace(/<!--[\s\S]*?-->/g, blank)
    .replace(/<(code|kbd|pre|script|style)\b[^>]*>[\s\S]*?<\/\1>/gi, blank)
    .replace(/<[^>]*>/g, blank)
    .replace(/&(#x[0-9a-f]+|#[0-9]+|[a-z]+);/gi, (m, ref) => {
      if (ref[0] !== '#') return NAMED[ref.toLowerCase()] ?? m;
      return String.fromCodePoint(ref[1] === 'x' || ref[1] === 'X' ? parseInt(ref.slice(2), 16) : Number(ref.slice(1)));
    });
}

// Each glossary word a manual uses, with its line: [{line, word, term}].
function manualTerms(lang, html) {
  const card = new Set((MANUAL_CARD[lang] ?? []).map((w) => w.toLowerCase()));
  const hits = [];
  manualText(html).split('\n').forEach((line, i) => {
    const words = line.replace(ALLOWED[lang] ?? /$^/gu, ' ');
    for (const { term, avoid } of GLOSSARY[lang] ?? []) {
      const kept = avoid.filter((w) => !card.has(w.toLowerCase()));
      if (!kept.length) continue;
      for (const m of words.matchAll(wholeWords(kept, 'giu'))) hits.push({ line: i + 1, word: m[0], term });
    }
  });
  return hits;
}

async function checkManuals() {
  let found = 0;
  for (const lang of manualLanguages) {
    const html = await readFile(new URL(`../manual/${lang}.html`, import.meta.url), 'utf8');
    for (const { line, word, term } of manualTerms(lang, html)) {
      console.error(`manual/${lang}.html:${line} says "${word}" where the catalogue says "${term}"`);
      found++;
    }
  }
  return found;
}

// French quotes: « and » with a non-breaking space inside, never English marks.
function checkFrenchQuotes(cat) {
  let found = 0;
  for (const [key, text] of Object.entries(cat)) {
    if (/["“”]|«(?!\u00a0)|(?<!\u00a0)»/u.test(String(text))) {
      console.error(`fr.json: ${key} does not quote as French does: ${text}`);
      found++;
    }
  }
  return found;
}

let problems = 0;
problems += await checkManuals();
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
  if (file === 'fr.json') problems += checkFrenchQuotes(cat);
  for (const key of Object.keys(cat)) {
    if (!(key in en)) { console.error(`${file}: extra ${key}`); problems++; }
  }
}
if (files.length !== 6) { console.error(`expected 6 translated catalogues, found ${files.length}`); problems++; }
if (problems) process.exit(1);
console.log(`catalogues agree: ${Object.keys(en).length} keys in ${files.length + 1} languages; manuals keep the glossary in ${manualLanguages.length}`);
