// Runs `npm ci` only when package-lock.json changed since the last install.
// Several build folders may share this source folder, so installs are
// serialised with a lock folder.
//
//   node scripts/ensure-deps.mjs NPM...   NPM: the npm command, with its
//                                         interpreter when it has one
import { createHash } from 'node:crypto';
import { readFileSync, writeFileSync, mkdirSync, rmSync, existsSync } from 'node:fs';
import { execFileSync } from 'node:child_process';

const root = new URL('..', import.meta.url).pathname;
const [npm, ...npmArgs] = process.argv.slice(2);
if (!npm) throw new Error('usage: ensure-deps.mjs NPM...');
const stamp = `${root}node_modules/.keltro-lock-sha256`;
const lock = `${root}.npm-ci.lock`;
const digest = createHash('sha256').update(readFileSync(`${root}package-lock.json`)).digest('hex');
const current = () => (existsSync(stamp) ? readFileSync(stamp, 'utf8').trim() : '');

const sleep = (ms) => Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, ms);
for (let waited = 0; ; waited += 200) {
  try { mkdirSync(lock); break; } catch (e) {
    if (e.code !== 'EEXIST') throw e;
    if (waited > 600000) throw new Error(`${lock} held for ten minutes`);
    sleep(200);
  }
}
try {
  if (current() !== digest) {
    execFileSync(npm, [...npmArgs, 'ci', '--no-audit', '--no-fund', '--no-update-notifier', '--loglevel=error'], { cwd: root, stdio: 'inherit' });
    writeFileSync(stamp, digest + '\n');
  }
} finally {
  rmSync(lock, { recursive: true, force: true });
}
