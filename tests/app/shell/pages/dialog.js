// Opens the library-file dialog, then the audio-files dialog, and reports
// each answer (or rejection).
const bridge = window.__keltro;
const ask = (cmd) => bridge.invoke(cmd, {}).then((value) => ({ value }), (error) => ({ error }));
await bridge.invoke("show_main_window", {});
await bridge.invoke("test_report", { library: await ask("pick_library_file") });
await bridge.invoke("test_report", { audio: await ask("pick_audio_files") });
