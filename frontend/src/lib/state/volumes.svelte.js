// List volumes as the native side reports them: "volume" events ordered by
// their sequence number, seeded from the stored levels at start-up.
import { SvelteMap } from 'svelte/reactivity';
import { transport } from '../transport.js';

export const listVolumes = new SvelteMap();
const seqs = new Map();

const gain = (v) => (typeof v === 'number' && Number.isFinite(v) ? Math.min(4, Math.max(0, v)) : 1.0);
export const volumeOf = (listId) => listVolumes.get(listId) ?? 1.0;

/** A "volume" event: ignored unless newer than what the list has seen. */
export function volumeEvent(p) {
  if (!p || typeof p.listId !== 'string') return;
  const seq = typeof p.seq === 'number' ? p.seq : 0;
  if (seqs.has(p.listId) && seq <= seqs.get(p.listId)) return;
  seqs.set(p.listId, seq);
  listVolumes.set(p.listId, gain(p.volume));
}

/** Listens to "volume", then seeds every list from the stored levels. */
export async function startListVolumes() {
  transport.onVolume(volumeEvent);
  const settings = await transport.getAudioSettings();
  const stored = settings?.listVolumes;
  if (stored && typeof stored === 'object') {
    for (const [id, v] of Object.entries(stored)) listVolumes.set(id, gain(v));
  }
}
