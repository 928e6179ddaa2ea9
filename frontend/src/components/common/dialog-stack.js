// Keyboard focus for open dialogs: the newest dialog keeps the focus inside
// itself, closes on Escape, and gives the focus back when it closes.
const stack = [];

const FOCUSABLE = 'a[href], button:not([disabled]), input:not([disabled]), select:not([disabled]), ' +
  'textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

function focusables(el) {
  return [...el.querySelectorAll(FOCUSABLE)].filter((e) => e.offsetParent !== null || e === document.activeElement);
}

export function focusInitial(el) {
  const target = el.querySelector('[data-autofocus]:not([disabled])') ?? focusables(el)[0] ?? el;
  target.focus();
}

const top = () => stack[stack.length - 1];

function onKeydown(e) {
  const entry = top();
  if (!entry) return;
  if (e.key === 'Escape') {
    e.preventDefault();
    e.stopPropagation();
    entry.escape();
    return;
  }
  if (e.key !== 'Tab') return;
  const items = focusables(entry.el);
  if (items.length === 0) {
    e.preventDefault();
    entry.el.focus();
    return;
  }
  const first = items[0];
  const last = items[items.length - 1];
  const active = document.activeElement;
  if (e.shiftKey && (active === first || !entry.el.contains(active))) {
    e.preventDefault();
    last.focus();
  } else if (!e.shiftKey && (active === last || !entry.el.contains(active))) {
    e.preventDefault();
    first.focus();
  }
}

function onFocusIn(e) {
  const entry = top();
  if (entry && !entry.el.contains(e.target)) focusInitial(entry.el);
}

let installed = false;
function install() {
  if (installed) return;
  installed = true;
  document.addEventListener('keydown', onKeydown, true);
  document.addEventListener('focusin', onFocusIn, true);
}

/** Registers an opened dialog; the answer is called when it closes. */
export function pushDialog(el, escape) {
  install();
  const entry = { el, escape, returnTo: document.activeElement };
  stack.push(entry);
  queueMicrotask(() => { if (top() === entry) focusInitial(el); });
  return () => {
    const i = stack.indexOf(entry);
    if (i >= 0) stack.splice(i, 1);
    // A dialog opened from inside this one returns to where this one would have.
    for (const other of stack) {
      if (other.returnTo && el.contains(other.returnTo)) other.returnTo = entry.returnTo;
    }
    const next = top();
    const back = entry.returnTo;
    if (back && back.isConnected && !el.contains(back) && (!next || next.el.contains(back))) back.focus();
    else if (next) focusInitial(next.el);
    else if (back && back.isConnected && !el.contains(back)) back.focus();
  };
}

export const openDialogCount = () => stack.length;
