// One resize observer for every meter canvas on the page: a canvas's backing
// store follows its element's size times the device pixel ratio (at least
// 1 px), and its own callback then draws it again.
const redraws = new Map();
let observer = null;

function resized(entries) {
  const scale = window.devicePixelRatio || 1;
  for (let i = 0; i < entries.length; i++) {
    const canvas = entries[i].target;
    const redraw = redraws.get(canvas);
    if (redraw === undefined) continue;
    const w = Math.max(1, Math.round(canvas.clientWidth * scale));
    const h = Math.max(1, Math.round(canvas.clientHeight * scale));
    if (canvas.width !== w || canvas.height !== h) {
      canvas.width = w;
      canvas.height = h;
    }
    redraw();
  }
}

/** Sizes `canvas` now and whenever its element is resized, calling `redraw` after. */
export function watchSize(canvas, redraw) {
  redraws.set(canvas, redraw);
  if (observer === null) observer = new ResizeObserver(resized);
  observer.observe(canvas);
}

export function unwatchSize(canvas) {
  redraws.delete(canvas);
  observer?.unobserve(canvas);
}
