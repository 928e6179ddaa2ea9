// Serves the page's requests the way the shell's asset table does: the path,
// then with ".html", then with "/index.html", then the page itself.
import { readFile } from 'node:fs/promises';
import { join, normalize } from 'node:path';

const TYPES = {
  '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml',
  '.woff2': 'font/woff2', '.woff': 'font/woff', '.json': 'application/json',
};
const typeOf = (path) => TYPES[/\.[a-z0-9]+$/i.exec(path)?.[0]?.toLowerCase()] ?? 'application/octet-stream';

/** Assets read from the built front-end folder. */
export function folderAssets(dir) {
  const tryRead = async (path) => {
    const clean = normalize(path).replace(/^(\.\.[/\\])+/, '');
    try { return await readFile(join(dir, clean)); } catch { return null; }
  };
  return async (path) => {
    for (const candidate of [path, `${path}.html`, `${path.replace(/\/$/, '')}/index.html`, '/index.html']) {
      const body = await tryRead(candidate);
      if (body) return { body, type: typeOf(candidate) };
    }
    return null;
  };
}
