// Checks that every manual carries the fifteen sections in the same order as
// the English one, with the same sub-sections, and that the English titles
// are the fixed ones. Exits non-zero and names the first difference.
//   node manual/check.mjs
import { readFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { manualLanguages } from './build.mjs';

const here = dirname(fileURLToPath(import.meta.url));

const englishTitles = [
  'The board', 'Assigning carts', 'Arming and playing', 'The mixer', 'What is on a card',
  'Arranging', 'Locked mode', 'Editing a cart', 'Removing a cart', 'Configuration',
  'Remote control (UDP)', 'Control API (WebSocket)', 'When something looks wrong',
  'Where your setup is stored', 'Updates',
];
const subsections = { configuration: 4, api: 1 };

// The sections of one manual body: [{id, title, subsections}].
export function manualSections(html) {
  const sections = [];
  const re = /<section id="([a-z]+)">\s*<h2>(.*?)<\/h2>([\s\S]*?)<\/section>/g;
  for (let m; (m = re.exec(html)); ) {
    sections.push({ id: m[1], title: m[2], subsections: (m[3].match(/<h3>/g) || []).length });
  }
  return sections;
}

const problems = [];
const english = manualSections(readFileSync(join(here, 'en.html'), 'utf8'));
if (english.map((s) => s.title).join('|') !== englishTitles.join('|')) {
  problems.push(`en: section titles differ from the fixed list: ${english.map((s) => s.title).join(', ')}`);
}
for (const lang of manualLanguages) {
  const sections = manualSections(readFileSync(join(here, `${lang}.html`), 'utf8'));
  const ids = sections.map((s) => s.id).join(',');
  const want = english.map((s) => s.id).join(',');
  if (ids !== want) problems.push(`${lang}: sections ${ids} instead of ${want}`);
  for (const s of sections) {
    const need = subsections[s.id] ?? 0;
    if (s.subsections !== need) problems.push(`${lang}: section ${s.id} has ${s.subsections} sub-sections, not ${need}`);
    if (!s.title.trim()) problems.push(`${lang}: section ${s.id} has no title`);
  }
}
if (problems.length) {
  for (const p of problems) console.error(p);
  process.exit(1);
}
console.log(`manuals: ${manualLanguages.length} languages, ${english.length} sections each`);
