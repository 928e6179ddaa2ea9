// Drives the bridge from the app's page and reports what it saw.
const bridge = window.__keltro;
const report = {};
const seen = [];
const frameAnswer = new Promise((resolve) => {
  window.addEventListener("message", (event) => resolve(event.data));
  setTimeout(() => resolve("no answer from the frame"), 8000);
});

report.bridgeFrozen = Object.isFrozen(bridge);
report.cspBlocksUnlistedInline = window.unlistedInlineRan !== true;

await bridge.invoke("test_emit", { names: ["before-listen"] });
bridge.listen((name, payload) => seen.push([name, payload.n]));
const answer = await bridge.invoke("test_emit", { names: ["a", "b", "c"] });
report.answer = answer;
report.seenAtAnswer = seen.slice();

try {
  await bridge.invoke("no_such_command", {});
  report.rejection = null;
} catch (error) {
  report.rejection = error;
}

// Arguments the page cannot write as JSON, nested too deep, or no object:
// the native argument reader answers each.
const cyclic = {};
cyclic.self = cyclic;
let deep = "https://x";
for (let i = 0; i < 200; i++) deep = { a: deep };
report.badArgs = [];
for (const args of [cyclic, { url: deep }, 5]) {
  try {
    await bridge.invoke("open_url", args);
    report.badArgs.push(null);
  } catch (error) {
    report.badArgs.push(error);
  }
}

// A frame of another origin tries to reach the native side.
report.frame = await frameAnswer;

// The page may not leave the app; the link below is clicked by the test.
location.href = "https://example.invalid/navigated";
await new Promise((resolve) => setTimeout(resolve, 500));
report.stillOnPage = location.href;
await bridge.invoke("show_main_window", {});
await bridge.invoke("test_report", report);
