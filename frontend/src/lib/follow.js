// A text field that shows a value kept elsewhere (the board, the settings)
// without fighting the user: while the field has the focus, what was typed
// stays; the latest value comes back when the focus leaves.
//   <input use:follow={remote.token} />
//   <input use:follow={{ value: name, settle: (field) => lastSend }} />
// `settle` (optional) answers a promise of the work the field started; the
// value comes back once it has settled, so the field does not show an older
// value on its way out.
import { tick } from 'svelte';

const parts = (p) => (p !== null && typeof p === 'object' ? p : { value: p });

/** Svelte action: `node.value` follows the value whenever `node` is not focused. */
export function follow(node, params) {
  let { value: latest = '', settle } = parts(params);
  const show = () => {
    if (node.ownerDocument.activeElement !== node && node.value !== (latest ?? '')) node.value = latest ?? '';
  };
  const left = async () => {
    try {
      await settle?.(node);
    } finally {
      await tick();
      show();
    }
  };
  node.value = latest ?? '';
  node.addEventListener('blur', left);
  return {
    update(next) {
      ({ value: latest = '', settle } = parts(next));
      show();
    },
    destroy() {
      node.removeEventListener('blur', left);
    },
  };
}
