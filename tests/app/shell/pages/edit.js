// Loads the board, renames its first list and reports the new name: the
// library save is then still waiting for its quiet period.
const bridge = window.__keltro;
const loaded = await bridge.invoke("board_load", {});
const list = loaded.board.columns[0].id;
const name = `Renamed before the signal ${Date.now()}`;
const applied = await bridge.invoke("board_apply", { op: { op: "renameColumn", id: list, name } });
await bridge.invoke("show_main_window", {});
await bridge.invoke("test_report", { renamed: applied.ok, name });
