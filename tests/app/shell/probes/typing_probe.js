// Watches the product's page from inside for typing into the list names:
// once the board is shown it opens Configuration on its Lists tab, then
// reports, whenever it changes, where each list's name field is (window
// coordinates of its centre), what each field holds, what the board calls
// each list, which field has the focus, and every input event: the field,
// its value, and when (milliseconds since the epoch) the page took the
// event in and when the frame after it was drawn (null until it is).
(() => {
  const load = `${performance.timeOrigin}-${Math.random()}`;
  const now = () => performance.timeOrigin + performance.now();
  const inputs = [];
  const fields = () => [...document.querySelectorAll('[data-testid=list-name]')];
  document.addEventListener('input', (event) => {
    const index = fields().indexOf(event.target);
    if (index < 0) return;
    const entry = { field: index, value: event.target.value, at: now(), drawn: null };
    inputs.push(entry);
    requestAnimationFrame(() => { entry.drawn = now(); });
  }, true);

  let opened = false;
  const open = () => {
    if (opened || !document.querySelector('[data-testid=frame]') || document.querySelector('[data-testid=splash]')) return;
    if (document.querySelectorAll('[data-card-id]').length === 0) return;
    if (!document.querySelector('[data-testid=configuration]')) {
      const menu = document.querySelector('[data-testid=menu-button]');
      if (!document.querySelector('[role=menu]')) menu?.click();
      const items = [...document.querySelectorAll('[role=menuitem]')];
      items.at(-1)?.click();
      return;
    }
    document.querySelector('[data-testid=tab-lists]')?.click();
    opened = fields().length > 0;
  };

  let last = '';
  setInterval(() => {
    if (!window.__keltro) return;
    open();
    // Positions once the drawer has slid in.
    const drawer = document.querySelector('[data-testid=configuration]');
    const sliding = (a) => a.playState === 'running' && (a.effect?.target === drawer || a.effect?.target === drawer?.parentElement);
    if (!opened || document.getAnimations().some(sliding)) return;
    if (Math.abs(drawer.getBoundingClientRect().right - document.documentElement.clientWidth) > 1) return;
    const seen = {
      load,
      fields: fields().map((f) => {
        const r = f.getBoundingClientRect();
        return { x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2), value: f.value };
      }),
      names: [...document.querySelectorAll('[data-testid=column]')].map((c) => c.getAttribute('aria-label')),
      focused: fields().indexOf(document.activeElement),
      inputs,
    };
    const text = JSON.stringify(seen);
    if (text === last) return;
    last = text;
    window.__keltro.invoke('test_report', seen).catch(() => {});
  }, 100);
})();
