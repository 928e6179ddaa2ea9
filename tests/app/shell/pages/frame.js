// Runs in a sandboxed frame (an opaque origin): every way to the native side
// must fail.
(async () => {
  const tries = [];
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.keltro;
  tries.push(channel ? "channel visible" : "no channel");
  if (channel) {
    for (const secret of ["", "0".repeat(64)]) {
      try {
        const answer = await channel.postMessage({ secret, cmd: "test_report", args: '{"from":"frame"}' });
        tries.push(answer && answer.ok ? "accepted" : "refused");
      } catch (error) {
        tries.push("refused");
      }
    }
  }
  try {
    await window.parent.__keltro.invoke("test_report", { from: "frame via parent" });
    tries.push("parent bridge reached");
  } catch (error) {
    tries.push("parent bridge blocked");
  }
  tries.push(window.__keltro ? "own bridge" : "no own bridge");
  window.parent.postMessage(tries.join(", "), "*");
})();
