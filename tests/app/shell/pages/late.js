// Rounds of calls answered long after they were made, with no other message
// meanwhile: every answer must arrive whole. Reports after each round.
const bridge = window.__keltro;
const rounds = 3;
const calls = 6;
const ms = 16000;
await bridge.invoke('show_main_window', {});
// Keys in sorted order, as the native side writes an object back.
const value = (round, i) => ({
  i, list: Array.from({ length: 300 }, (_, n) => ({ n, s: `v${n}` })), round, text: `answer ${round}.${i} `.repeat(200),
});
let wrong = 0;
for (let round = 0; round < rounds; round++) {
  const asked = Array.from({ length: calls }, (_, i) => bridge.invoke('test_hold', { ms, value: value(round, i) }));
  const answers = await Promise.all(asked);
  answers.forEach((answer, i) => {
    if (JSON.stringify(answer) !== JSON.stringify(value(round, i))) wrong++;
  });
  await bridge.invoke('test_report', { round, wrong });
}
