import { test } from 'node:test';
import assert from 'node:assert/strict';

// A hand-driven animation-frame clock: `tick(ms)` runs the frames requested so far.
const waiting = new Map();
let nextId = 1;
let now = 0;
Object.defineProperty(performance, 'now', { value: () => now });
globalThis.requestAnimationFrame = (fn) => {
  waiting.set(nextId, fn);
  return nextId++;
};
globalThis.cancelAnimationFrame = (id) => waiting.delete(id);
function tick(ms = 16) {
  now += ms;
  const due = [...waiting.values()];
  waiting.clear();
  for (const fn of due) fn(now);
}

const { animate, stopAnimating, animating } = await import('../src/lib/meter/frame-loop.js');

// A step that moves for `frames` frames, recording the dt it was given.
function mover(frames) {
  const seen = [];
  const step = (dt) => {
    seen.push(dt);
    return seen.length < frames;
  };
  return { step, seen };
}

test('the loop runs while a step moves, requests no frame once all rest, and wakes again at the next animate', () => {
  const a = mover(3);
  const b = mover(1);
  animate(a.step);
  animate(b.step);
  animate(a.step); // already in: one call per frame still
  assert.equal(waiting.size, 1);
  for (let i = 0; i < 5; i++) tick();
  assert.equal(a.seen.length, 3);
  assert.equal(b.seen.length, 1);
  assert.equal(animating(), false);
  assert.equal(waiting.size, 0);
  tick(1000); // asleep: nothing runs and the next wake does not count the pause
  const c = mover(2);
  animate(c.step);
  tick(16);
  tick(16);
  assert.equal(c.seen.length, 2);
  assert.ok(c.seen.every((dt) => dt >= 0 && dt <= 0.017), `dt ${c.seen}`);
  assert.equal(animating(), false);
});

test('a step added or taken out during a frame keeps one frame request; stopAnimating of the last step cancels it', () => {
  const late = mover(2);
  let gone = null;
  const adder = () => {
    animate(late.step);
    if (gone) stopAnimating(gone.step);
    return false;
  };
  gone = mover(10);
  animate(gone.step);
  animate(adder);
  tick();
  assert.equal(waiting.size, 1, 'one frame request after the frame');
  tick();
  tick();
  assert.equal(late.seen.length, 2);
  assert.ok(gone.seen.length <= 1, 'the step taken out ran no more');
  assert.equal(animating(), false);

  const held = mover(100);
  animate(held.step);
  assert.equal(animating(), true);
  stopAnimating(held.step);
  assert.equal(animating(), false);
  assert.equal(waiting.size, 0);
});
