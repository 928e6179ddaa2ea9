// List volumes: the gain each list plays at, moved by the mixer's faders and by
// "volume" events of other parties (a Control API client). Fader moves are sent
// one call per list at a time, at most every 33 ms and only when they moved by
// 0.05 dB or more; the release is always sent and stored. A stored level is
// answered once settings.json holds it: the moves of a drag that starts while
// it is being written go out beside it (one live call and one store per list
// at a time). Answers and events are ordered by their sequence number, and a
// fader held on screen keeps the user's value until its release settles.
import { SvelteMap } from 'svelte/reactivity';
import { transport } from '../transport.js';
import { cleanGain } from '../mixer/fader-law.js';

export const SEND_INTERVAL_MS = 33;
export const SEND_THRESHOLD_DB = 0.05;

export const listVolumes = new SvelteMap();
export const volumeOf = (listId) => listVolumes.get(listId) ?? 1.0;

const lists = new Map();
function sendState(listId) {
  let s = lists.get(listId);
  if (!s) {
    s = { inFlight: false, storing: false, pending: null, lastSent: null, lastSentAt: -Infinity, rateTimer: null,
      holder: null, epoch: 0, seq: -Infinity, deferred: null, eventSeen: false };
    lists.set(listId, s);
  }
  return s;
}

const now = () => performance.now();
const closeTo = (a, b) => a === b || (a > 0 && b > 0 && Math.abs(20 * Math.log10(a / b)) < SEND_THRESHOLD_DB);
const seqOf = (v) => (typeof v?.seq === 'number' && Number.isFinite(v.seq) ? v.seq : 0);

export function beginHold(listId) {
  const s = sendState(listId);
  s.holder = 'local';
  s.epoch += 1;
}

export const isHeld = (listId) => lists.get(listId)?.holder === 'local';

function queue(listId, gain, persist) {
  const g = cleanGain(gain);
  const s = sendState(listId);
  listVolumes.set(listId, g);
  s.pending = { gain: g, persist: persist || Boolean(s.pending?.persist) };
  pump(listId);
}
export const setVolumeLive = (listId, gain) => queue(listId, gain, false);
export const setVolumeFinal = (listId, gain) => queue(listId, gain, true);

function pump(listId) {
  const s = sendState(listId);
  if (s.inFlight || !s.pending) return;
  const { gain, persist } = s.pending;
  // A store waits for the one before it; live moves do not wait for a store.
  if (persist && s.storing) return;
  if (!persist) {
    const wait = SEND_INTERVAL_MS - (now() - s.lastSentAt);
    if (wait > 0) {
      if (!s.rateTimer) s.rateTimer = setTimeout(() => { s.rateTimer = null; pump(listId); }, wait);
      return;
    }
  }
  s.pending = null;
  if (!persist && s.lastSent !== null && closeTo(gain, s.lastSent)) return;
  if (persist) s.storing = true;
  else s.inFlight = true;
  s.lastSent = gain;
  s.lastSentAt = now();
  const epoch = s.epoch;
  transport.setListVolume(listId, gain, persist).then(
    (answer) => {
      s.seq = Math.max(s.seq, seqOf(answer));
      if (persist) settle(listId, epoch, answer);
    },
    () => {
      console.warn('set volume failed');
      if (persist) settle(listId, epoch, null);
    },
  ).finally(() => {
    if (persist) s.storing = false;
    else s.inFlight = false;
    pump(listId);
  });
}

function settle(listId, epoch, answer) {
  const s = sendState(listId);
  if (s.epoch !== epoch || s.pending) return;
  s.holder = null;
  const deferred = s.deferred;
  s.deferred = null;
  if (deferred && (!answer || seqOf(deferred) > seqOf(answer))) {
    s.seq = Math.max(s.seq, seqOf(deferred));
    listVolumes.set(listId, cleanGain(deferred.volume));
  } else if (answer) {
    listVolumes.set(listId, cleanGain(answer.volume));
  }
}

/** A "volume" event: ignored unless newer than what the list has seen. */
export function volumeEvent(p) {
  if (!p || typeof p.listId !== 'string') return;
  const s = sendState(p.listId);
  const seq = seqOf(p);
  if (seq <= s.seq) return;
  s.eventSeen = true;
  if (s.holder === 'local') {
    if (!s.deferred || seq > seqOf(s.deferred)) s.deferred = p;
    return;
  }
  s.seq = seq;
  listVolumes.set(p.listId, cleanGain(p.volume));
}

/**
 * Listens to "volume", then seeds the lists from the stored levels. A list
 * whose level an event (or the user) set meanwhile keeps it: the stored level
 * may be older, as remote levels are stored only after a quiet spell.
 */
export async function startListVolumes() {
  transport.onVolume(volumeEvent);
  const settings = await transport.getAudioSettings();
  const stored = settings?.listVolumes;
  if (!stored || typeof stored !== 'object') return;
  for (const [id, v] of Object.entries(stored)) {
    const s = lists.get(id);
    if (s && (s.holder || s.eventSeen || s.lastSent !== null)) continue;
    listVolumes.set(id, cleanGain(v));
  }
}
