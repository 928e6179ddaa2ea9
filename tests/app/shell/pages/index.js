// Shows the window and reports that the page's hashed inline script ran.
await window.__keltro.invoke("show_main_window", {});
await window.__keltro.invoke("test_report", { page: "index", hashedInlineRan: window.hashedInlineRan === true });
