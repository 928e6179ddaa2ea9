// The page's bridge to the native side, injected into the app's own top-level
// document before any of its scripts run. Messages carry a per-run secret
// that frames of other origins never see; the native side drops the rest.
// Each call carries a ticket, this document's load id and its arguments as
// JSON text; its answer comes later, in order with the events, through
// __keltroDeliver (items [name, payload] for an event, [ticket, ok, value,
// load] for an answer, or [ticket, ok, value, load, [member, index]] for an
// answer whose member is the payload of the event at that index of the same
// delivery). A "board" event may come in runs of cards, [name, head,
// runs, load]: the head is the board with no cards, each run the array of
// its cards or the index of a run of the board before, taken again only
// when that board came to this document. An answer's member may come in
// runs the same way: [ticket, ok, value, load, [member, head, runs]].
(() => {
  "use strict";
  const secret = "__KELTRO_BRIDGE_SECRET__";
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.keltro;
  if (!channel || window.__keltro) return;
  const post = channel.postMessage.bind(channel);
  const stringify = JSON.stringify;
  const waiting = new Map();
  // This document's own id, new for every load: answers carry it back, so a
  // late call of the document that was here before never settles one of ours.
  const load = Array.from(crypto.getRandomValues(new Uint8Array(16)),
                          (byte) => byte.toString(16).padStart(2, "0")).join("");
  let nextTicket = 1;
  let handler = null;
  // The card runs of the last board delivered in runs.
  let boardRuns = [];

  // The board of an event in runs; null when it refers to runs this
  // document never received (a delivery meant for the one before).
  const boardOf = (head, parts, own) => {
    const runs = [];
    for (const run of parts) {
      if (Array.isArray(run)) runs.push(run);
      else if (own && boardRuns[run] !== undefined) runs.push(boardRuns[run]);
      else return null;
    }
    boardRuns = runs;
    head.cards = runs.flat();
    return head;
  };

  // Arguments that cannot be written as JSON go with the reason in their
  // place; the native side answers them as it answers any bad argument.
  const message = (ticket, cmd, args) => {
    const call = { secret, ticket, load, cmd: String(cmd) };
    try {
      call.args = stringify(args === undefined || args === null ? {} : args);
    } catch (error) {
      call.argsError = String(error);
    }
    return call;
  };

  const invoke = (cmd, args) => {
    const ticket = nextTicket++;
    return new Promise((resolve, reject) => {
      waiting.set(ticket, { resolve, reject });
      try {
        post(message(ticket, cmd, args));
      } catch (error) {
        waiting.delete(ticket);
        reject(`${cmd}: ${error}`);
      }
    });
  };

  // The page's one event handler; events before the first call are dropped.
  const listen = (fn) => {
    handler = typeof fn === "function" ? fn : null;
  };

  const deliver = (items) => {
    for (const item of items) {
      if (typeof item[0] === "number") {
        if (item[3] !== load) continue;
        const call = waiting.get(item[0]);
        if (call === undefined) continue;
        waiting.delete(item[0]);
        const shared = item[4];
        if (Array.isArray(shared) && item[2] !== null && typeof item[2] === "object") {
          const part = shared.length === 3 ? boardOf(shared[1], shared[2], true) : items[shared[1]]?.[1];
          if (part === undefined || part === null) {
            call.reject("the page missed part of a delivery");
            continue;
          }
          item[2][shared[0]] = part;
        }
        if (item[1]) call.resolve(item[2]);
        else call.reject(item[2]);
        continue;
      }
      if (item.length === 4 && boardOf(item[1], item[2], item[3] === load) === null) continue;
      if (handler === null) continue;
      try {
        handler(item[0], item[1]);
      } catch (error) {
        console.error(error);
      }
    }
  };

  Object.defineProperty(window, "__keltro", { value: Object.freeze({ invoke, listen }) });
  Object.defineProperty(window, "__keltroDeliver", { value: deliver });
})();
