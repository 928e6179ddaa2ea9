// Watches the product's page from inside for the desktop benchmarks (run by
// the test shell's --probe, after the page's own scripts) and reports every
// 5 s through the test shell's "test_report": the elements in the
// document, the running animations with their elements' classes, animation
// frames and DOM mutations since the last report, and the cards shown as
// playing or pending.
(() => {
  const EVERY = 5000;
  let frames = 0;
  const request = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (fn) => request((t) => {
    frames++;
    fn(t);
  });
  let mutations = 0;
  new MutationObserver((records) => { mutations += records.length; })
    .observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
  const ids = (selector) => [...document.querySelectorAll(selector)].map((e) => e.dataset.cardId);
  setInterval(() => {
    if (!window.__keltro) return;
    const animations = document.getAnimations().map((a) => {
      const target = a.effect?.target;
      return target ? `${target.tagName.toLowerCase()}.${[...target.classList].join('.')}` : '?';
    });
    const report = {
      elements: document.getElementsByTagName('*').length,
      canvases: document.getElementsByTagName('canvas').length,
      animations,
      frames,
      mutations,
      playing: ids('[data-playing=true]'),
      pending: ids('[data-pending=true]'),
    };
    frames = 0;
    mutations = 0;
    window.__keltro.invoke('test_report', report).catch(() => {});
  }, EVERY);
})();
