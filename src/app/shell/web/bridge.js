// The page's bridge to the native side, injected into the app's own top-level
// document before any of its scripts run. Messages carry a per-run secret
// that frames of other origins never see; the native side refuses the rest.
(() => {
  "use strict";
  const secret = "__KELTRO_BRIDGE_SECRET__";
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.keltro;
  if (!channel || window.__keltro) return;
  const post = channel.postMessage.bind(channel);
  const stringify = JSON.stringify;
  let handler = null;

  const invoke = (cmd, args) => {
    let text;
    try {
      text = stringify(args === undefined || args === null ? {} : args);
    } catch (error) {
      return Promise.reject(`invalid args for command ${cmd}: ${error}`);
    }
    return post({ secret, cmd: String(cmd), args: text }).then((answer) =>
      answer.ok ? answer.value : Promise.reject(answer.error));
  };

  // The page's one event handler; events before the first call are dropped.
  const listen = (fn) => {
    handler = typeof fn === "function" ? fn : null;
  };

  const deliver = (events) => {
    for (const [name, payload] of events) {
      if (handler === null) return;
      try {
        handler(name, payload);
      } catch (error) {
        console.error(error);
      }
    }
  };

  Object.defineProperty(window, "__keltro", { value: Object.freeze({ invoke, listen }) });
  Object.defineProperty(window, "__keltroDeliver", { value: deliver });
})();
