// One animation-frame loop for every meter on the page. A meter hands in its
// step function with `animate`; the loop calls each step once per frame with
// the seconds since the previous frame, and a step that answers false (it has
// come to rest) leaves the loop. With no step left no frame is requested, so an
// idle page costs nothing until the next level arrives and wakes it again.

const steps = new Set();
let frame = 0;
let last = 0;

function run(t) {
  frame = 0;
  const dt = Math.max(0, (t - last) / 1000);
  last = t;
  for (const step of steps) {
    if (!step(dt)) steps.delete(step);
  }
  if (steps.size > 0) frame = requestAnimationFrame(run);
}

/** Runs `step(dt)` on every animation frame until it answers false. */
export function animate(step) {
  steps.add(step);
  if (frame === 0) {
    // Time since the last frame counts from now: the loop was asleep.
    last = performance.now();
    frame = requestAnimationFrame(run);
  }
}

/** Takes `step` out of the loop (a meter that goes away). */
export function stopAnimating(step) {
  steps.delete(step);
  if (steps.size === 0 && frame !== 0) {
    cancelAnimationFrame(frame);
    frame = 0;
  }
}

/** Whether a frame is requested: for tests and benchmarks. */
export const animating = () => frame !== 0;
