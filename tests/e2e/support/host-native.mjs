// The real native side: the headless command host on stdin/stdout, one JSON
// object per line. Page calls keep their ids; the harness's own control lines
// use ids of the form "harness-N".
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export const HOST = process.env.KELTRO_COMMAND_HOST;

export class HostNative {
  /** `data`: a data folder to use (default: a fresh one removed at close); `args`: more host options. */
  constructor({ data = null, audio = 'virtual', args = [] } = {}) {
    this.dataGiven = data;
    this.audio = audio;
    this.args = args;
    this.controls = new Map();
    this.nextControl = 1;
    this.calls = [];
    this.events = [];
    this.stderr = '';
  }

  async prepare() {
    this.data = this.dataGiven ?? (await mkdtemp(join(tmpdir(), 'keltro-e2e-data-')));
    return this.data;
  }

  async start(deliver) {
    if (!this.data) await this.prepare();
    this.deliver = deliver;
    this.child = spawn(HOST, ['--data', this.data, '--audio', this.audio, ...this.args], { stdio: ['pipe', 'pipe', 'pipe'] });
    this.child.stderr.on('data', (d) => { this.stderr += d; });
    this.exited = new Promise((resolve) => this.child.on('exit', resolve));
    createInterface({ input: this.child.stdout }).on('line', (line) => this.onLine(line));
  }

  onLine(line) {
    let message;
    try { message = JSON.parse(line); } catch { return; }
    if (typeof message.id === 'string' && message.id.startsWith('harness-')) {
      const waiter = this.controls.get(message.id);
      this.controls.delete(message.id);
      if (message.ok) waiter?.resolve(message.value);
      else waiter?.reject(new Error(String(message.error)));
      return;
    }
    if ('event' in message) this.events.push(message);
    this.deliver(message);
  }

  send(id, cmd, args) {
    this.calls.push({ cmd, args });
    this.child.stdin.write(`${JSON.stringify({ id, cmd, args })}\n`);
  }

  /** A host control line; answers its value. */
  control(name, extra = {}) {
    const id = `harness-${this.nextControl++}`;
    return new Promise((resolve, reject) => {
      this.controls.set(id, { resolve, reject });
      this.child.stdin.write(`${JSON.stringify({ id, control: name, ...extra })}\n`);
    });
  }

  /** The next file dialog answers these paths (null: cancelled). */
  answerDialog(value) {
    return this.control('dialog-answer', { value });
  }

  callsOf(cmd) {
    return this.calls.filter((c) => c.cmd === cmd);
  }

  async close() {
    if (this.child && this.child.exitCode === null) {
      this.child.stdin.end();
      const timer = setTimeout(() => this.child.kill('SIGKILL'), 3000);
      await this.exited;
      clearTimeout(timer);
    }
    if (!this.dataGiven && this.data) await rm(this.data, { recursive: true, force: true });
  }
}
