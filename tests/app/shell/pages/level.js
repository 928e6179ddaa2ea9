// Loads the board and reports its first list: the test then moves that
// list's fader through the Control API and ends the program at once.
const bridge = window.__keltro;
const loaded = await bridge.invoke("board_load", {});
await bridge.invoke("show_main_window", {});
await bridge.invoke("test_report", { list: loaded.board.columns[0].id });
