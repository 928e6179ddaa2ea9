// Stand-in for the web front-end: shows the window and says what it is.
const status = document.getElementById("status");
window.__keltro.invoke("show_main_window", {}).then(
  () => { status.textContent = "The interface is not part of this build."; },
  (error) => { status.textContent = `show_main_window: ${error}`; });
