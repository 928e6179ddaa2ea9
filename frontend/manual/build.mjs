// Builds the standalone user manual pages: page.html wrapped around each
// language's body, written as user_manual_{lang}.html into the given folder.
//   node manual/build.mjs <out-dir>
import { readFileSync, writeFileSync, mkdirSync, readdirSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));

export const manualLanguages = ['en', 'de', 'es', 'fr', 'it', 'nl', 'pt'];

export function renderManual(lang) {
  const page = readFileSync(join(here, 'page.html'), 'utf8');
  const body = readFileSync(join(here, `${lang}.html`), 'utf8');
  const title = /<!-- title: (.*?) -->/.exec(body)?.[1];
  if (!title) throw new Error(`manual ${lang}: no title line`);
  const content = body.replace(/<!-- title: .*? -->\n?/, '').trimEnd();
  return page.replace('{{lang}}', lang).replace('{{title}}', title).replace('{{body}}', content);
}

export function writeManuals(outDir) {
  mkdirSync(outDir, { recursive: true });
  for (const lang of manualLanguages) {
    writeFileSync(join(outDir, `user_manual_${lang}.html`), renderManual(lang));
  }
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const out = process.argv[2];
  if (!out) {
    console.error('usage: node manual/build.mjs <out-dir>');
    process.exit(2);
  }
  const bodies = readdirSync(here).filter((f) => /^[a-z]{2}\.html$/.test(f)).map((f) => f.slice(0, 2));
  const missing = manualLanguages.filter((l) => !bodies.includes(l));
  if (missing.length) throw new Error(`manuals missing: ${missing.join(', ')}`);
  writeManuals(out);
}
