// A scripted native side for faults the real host cannot produce on demand:
// commands that reject, answers that never come, malformed events.
export class FakeNative {
  constructor(handlers = {}) {
    this.handlers = handlers;
    this.calls = [];
    this.deliver = null;
  }
  async start(deliver) {
    this.deliver = deliver;
  }
  send(id, cmd, args) {
    this.calls.push({ cmd, args, at: Date.now() });
    const handler = this.handlers[cmd] ?? this.handlers['*'];
    if (handler === 'hang') return;
    Promise.resolve()
      .then(() => {
        if (!handler) throw `Command ${cmd} not found`;
        return handler(args, this);
      })
      .then(
        (value) => this.deliver({ id, ok: true, value: value ?? null }),
        (error) => this.deliver({ id, ok: false, error: typeof error === 'string' ? error : String(error) }),
      );
  }
  emit(event, payload) {
    return this.deliver({ event, payload });
  }
  callsOf(cmd) {
    return this.calls.filter((c) => c.cmd === cmd);
  }
}
