// A scripted native side for faults the real host cannot produce on demand:
// commands that reject, answers that never come, malformed events.
export class FakeNative {
  constructor(handlers = {}) {
    this.handlers = handlers;
    this.calls = [];
    this.deliver = null;
    this.inFlight = new Set();
  }
  async start(deliver) {
    this.deliver = deliver;
  }
  /** `sentAt` is the page's own clock when it sent the call (`at`, this
   * side's clock when it arrived, also counts the hops between). */
  send(id, cmd, args, sentAt) {
    this.calls.push({ cmd, args, at: Date.now(), sentAt });
    const handler = this.handlers[cmd] ?? this.handlers['*'];
    if (handler === 'hang') return;
    const done = Promise.resolve()
      .then(() => {
        if (!handler) throw `Command ${cmd} not found`;
        return handler(args, this);
      })
      .then(
        (value) => this.deliver({ id, ok: true, value: value ?? null }),
        (error) => this.deliver({ id, ok: false, error: typeof error === 'string' ? error : String(error) }),
      );
    this.inFlight.add(done);
    done.finally(() => this.inFlight.delete(done));
  }
  /** Resolves once every call so far has been answered in the page. */
  async idle() {
    while (this.inFlight.size) await Promise.all([...this.inFlight]);
  }
  /** Resolves once `done()` holds and every call so far is answered. */
  async until(done, what, timeout = 15000) {
    const start = Date.now();
    while (!done()) {
      if (Date.now() - start > timeout) throw new Error(what);
      await new Promise((r) => setTimeout(r, 20));
    }
    await this.idle();
  }
  /** Resolves once `cmd` has been called `count` times and answered. */
  waitFor(cmd, count = 1, timeout = 15000) {
    return this.until(() => this.callsOf(cmd).length >= count, `${cmd} not called ${count} time(s)`, timeout);
  }
  /** Resolves once a call of `cmd` whose arguments satisfy `matches` has been
   * made and answered (a page may send it only after an earlier answer). */
  waitForCall(cmd, matches, timeout = 15000) {
    return this.until(() => this.callsOf(cmd).some((c) => matches(c.args)), `no matching ${cmd} call`, timeout);
  }
  emit(event, payload) {
    return this.deliver({ event, payload });
  }
  callsOf(cmd) {
    return this.calls.filter((c) => c.cmd === cmd);
  }
}
