// The page bridge as the harness installs it before any page script runs: the
// same `window.__keltro` the desktop shell's user script provides. Commands
// leave through the binding `__keltroHarnessSend`; answers and events come back
// in their true order through `__keltroHarnessDeliver`.
(() => {
  const pending = new Map();
  let nextId = 1;
  let handler = null;
  Object.defineProperty(window, '__keltroHarnessDeliver', {
    value: (message) => {
      if ('event' in message) {
        if (handler) handler(message.event, message.payload);
        return;
      }
      const call = pending.get(message.id);
      if (!call) return;
      pending.delete(message.id);
      if (message.ok) call.resolve(message.value);
      else call.reject(message.error);
    },
  });
  Object.defineProperty(window, '__keltro', {
    value: Object.freeze({
      invoke(cmd, args) {
        const id = nextId++;
        return new Promise((resolve, reject) => {
          pending.set(id, { resolve, reject });
          window.__keltroHarnessSend(id, String(cmd), args ?? {}, performance.now());
        });
      },
      listen(fn) {
        handler = typeof fn === 'function' ? fn : null;
      },
    }),
  });
})();
