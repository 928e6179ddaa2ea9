// Opens the audio-files dialog again and again and reports each answer.
const bridge = window.__keltro;
await bridge.invoke('show_main_window', {});
for (let pick = 0; ; pick++) {
  const answer = await bridge.invoke('pick_audio_files', {}).then((value) => ({ value }), (error) => ({ error }));
  await bridge.invoke('test_report', { pick, ...answer });
}
