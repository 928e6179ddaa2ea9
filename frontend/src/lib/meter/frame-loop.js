// One animation-frame loop for every meter on the page. A meter hands in its
// step function with `animate`; the loop calls each step once per frame with
// the seconds since the previous frame, and a step that answers false (it has
// come to rest) leaves the loop. With no step left no frame is requested, so an
// idle page costs nothing until the next level arrives and wakes it again. A
// frame allocates nothing.

const steps = [];
let frame = 0;
let last = 0;
let running = false;
const rested = () => false;

function run(t) {
  frame = 0;
  running = true;
  const dt = Math.max(0, (t - last) / 1000);
  last = t;
  // Steps that go on keep their order; a step added meanwhile runs too.
  let kept = 0;
  for (let i = 0; i < steps.length; i++) {
    const step = steps[i];
    if (step(dt)) steps[kept++] = step;
  }
  steps.length = kept;
  running = false;
  if (kept > 0) frame = requestAnimationFrame(run);
}

/** Runs `step(dt)` on every animation frame until it answers false. */
export function animate(step) {
  if (steps.includes(step)) return;
  steps.push(step);
  if (frame === 0 && !running) {
    // Time since the last frame counts from now: the loop was asleep.
    last = performance.now();
    frame = requestAnimationFrame(run);
  }
}

/** Takes `step` out of the loop (a meter that goes away). */
export function stopAnimating(step) {
  const i = steps.indexOf(step);
  if (i < 0) return;
  if (running) {
    steps[i] = rested;
    return;
  }
  steps.splice(i, 1);
  if (steps.length === 0 && frame !== 0) {
    cancelAnimationFrame(frame);
    frame = 0;
  }
}

/** Whether a frame is requested: for tests and benchmarks. */
export const animating = () => frame !== 0;
