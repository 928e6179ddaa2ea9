// Asks for a card file's artwork and colour once the card scrolls into view,
// so a board of thousands of cards asks only for what is on screen.
import { requestFileLooks } from './actions.js';

const paths = new WeakMap();
let observer = null;

function getObserver() {
  if (!observer) {
    observer = new IntersectionObserver((entries) => {
      for (const entry of entries) {
        if (!entry.isIntersecting) continue;
        observer.unobserve(entry.target);
        requestFileLooks(paths.get(entry.target));
      }
    }, { rootMargin: '200px' });
  }
  return observer;
}

/** Svelte action: `use:whenShown={filePath}`. */
export function whenShown(el, path) {
  paths.set(el, path);
  getObserver().observe(el);
  return {
    update(next) {
      paths.set(el, next);
      getObserver().observe(el);
    },
    destroy() {
      getObserver().unobserve(el);
    },
  };
}
