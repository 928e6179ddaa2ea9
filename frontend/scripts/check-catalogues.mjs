// Fails when a message catalogue's key set differs from the English one, or
// when a text names a placeholder that the English text does not.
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

const en = await load('en.json');
const files = (await readdir(dir)).filter((f) => f.endsWith('.json') && f !== 'en.json');
let problems = 0;
for (const file of files) {
  const cat = await load(file);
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
