// The fader law: position 0 (silence) .. 1 (+10 dB), unity at 0.75; a power
// curve below unity and linear in gain above it. Plus the key steps, the text
// under a fader and the strip meter segments.
export const TOP_GAIN = 10 ** (10 / 20);
export const UNITY_POS = 0.75;
const CURVE = 0.28;
export const SILENT_GAIN = 0.001;
export const METER_FLOOR_DB = -60;
export const SILENCE_DB = -125;
export const SEGMENTS = 12;

/** A stored or reported gain: finite and clamped to 0..4, anything else unity. */
export const cleanGain = (v) => (typeof v === 'number' && Number.isFinite(v) ? Math.min(4, Math.max(0, v)) : 1.0);

export function gainToPos(g) {
  if (!(g > 0)) return 0;
  if (g < 1) return UNITY_POS * g ** CURVE;
  return UNITY_POS + ((g - 1) * (1 - UNITY_POS)) / (TOP_GAIN - 1);
}

export function posToGain(p) {
  if (!(p > 0)) return 0;
  if (p < UNITY_POS) return (p / UNITY_POS) ** (1 / CURVE);
  return 1 + ((p - UNITY_POS) * (TOP_GAIN - 1)) / (1 - UNITY_POS);
}

/** "−∞ dB", "+10 dB", "0 dB", "-6 dB". */
export function gainText(g) {
  if (!(g > SILENT_GAIN)) return '\u2212\u221e dB';
  const db = Math.round(20 * Math.log10(g));
  return `${db > 0 ? '+' : ''}${db === 0 ? 0 : db} dB`;
}

/** The gain after a key step of `stepDb` from `g`. */
export function stepGain(g, stepDb) {
  if (!(g > SILENT_GAIN)) return stepDb > 0 ? 10 ** (-59 / 20) : 0;
  const db = Math.round(20 * Math.log10(g)) + stepDb;
  if (db < -59) return 0;
  return Math.min(TOP_GAIN, 10 ** (db / 20));
}

/** Lit segments of a strip meter for a level in dBFS (0..12). */
export const litSegments = (db) =>
  Math.round(Math.min(1, Math.max(0, (db - METER_FLOOR_DB) / -METER_FLOOR_DB)) * SEGMENTS);
