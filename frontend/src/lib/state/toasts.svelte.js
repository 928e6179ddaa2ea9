// The toast column: short messages that remove themselves.
export const toasts = $state({ list: [] });
let counter = 0;

export function showToast(msg, kind = 'info', ms = 3500) {
  const id = ++counter;
  toasts.list = [...toasts.list, { id, msg, kind }];
  setTimeout(() => dismissToast(id), ms);
  return id;
}

export function dismissToast(id) {
  toasts.list = toasts.list.filter((t) => t.id !== id);
}
