// Watches the product's page from inside and reports, whenever it changes,
// what the window shows of the first card: how many lists, whether the card
// is armed and playing, where the card and its Play button are, the page's
// mode and where its mode switch is.
(() => {
  const load = `${performance.timeOrigin}-${Math.random()}`;
  let last = '';
  const rect = (element) => {
    if (!element) return null;
    const r = element.getBoundingClientRect();
    return { x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2), shown: r.width > 0 && r.height > 0 };
  };
  const look = () => {
    const card = document.querySelector('[data-card-id]');
    const play = card ? card.querySelector('[data-testid=play]') : null;
    return {
      load,
      lists: document.querySelectorAll('[data-testid=column]').length,
      armed: card ? card.getAttribute('aria-pressed') === 'true' : false,
      playing: card ? card.getAttribute('data-playing') === 'true' : false,
      card: rect(card),
      play: play && !play.classList.contains('hidden') ? rect(play) : null,
      mode: document.documentElement.dataset.mode ?? null,
      modeToggle: rect(document.querySelector('[data-testid=mode-toggle]')),
    };
  };
  setInterval(() => {
    if (!window.__keltro) return;
    const seen = look();
    const text = JSON.stringify(seen);
    if (text === last) return;
    last = text;
    window.__keltro.invoke('test_report', seen).catch(() => {});
  }, 200);
})();
