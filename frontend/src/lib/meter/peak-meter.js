// A peak meter's motion, apart from its drawing: the bar rises at once to a
// louder input and otherwise falls at 11.7 dB/s, never below the input; the
// peak follows every input at or above it, holds for 1.5 s, then falls at
// 12 dB/s, never below the bar. Levels in dBFS, -125 for silence.

export const SILENCE_DB = -125;
// The bottom of the scale: below it a fall shows nothing, so it ends at once.
export const FLOOR_DB = -60;
const BAR_FALL_DB_PER_S = 11.7;
const PEAK_FALL_DB_PER_S = 12;
const PEAK_HOLD_MS = 1500;

/**
 * `level` after `dt` seconds: up to a louder `input` at once, else falling at
 * `rate` dB/s but never below it; a fall below the scale ends at once.
 */
export function fall(level, input, rate, dt) {
  if (input >= level) return input;
  const next = level - rate * dt;
  return next < FLOOR_DB && input < FLOOR_DB ? input : Math.max(input, next);
}

export class PeakMotion {
  input = SILENCE_DB;
  bar = SILENCE_DB;
  peak = SILENCE_DB;
  peakAt = 0;

  /** A new input level at time `now` (ms). */
  feed(level, now) {
    this.input = typeof level === 'number' && Number.isFinite(level) ? level : SILENCE_DB;
    if (this.input > this.bar) this.bar = this.input;
    if (this.input >= this.peak) {
      this.peak = this.input;
      this.peakAt = now;
    }
  }

  /** Moves by `dt` seconds ending at `now` (ms). */
  step(dt, now) {
    this.bar = fall(this.bar, this.input, BAR_FALL_DB_PER_S, dt);
    if (now - this.peakAt >= PEAK_HOLD_MS) this.peak = fall(this.peak, this.bar, PEAK_FALL_DB_PER_S, dt);
    if (this.peak < this.bar) this.peak = this.bar;
  }

  /** Nothing left to move until the next input. */
  get resting() {
    return this.bar <= this.input && this.peak <= this.bar;
  }
}

/** Height fraction of a level: -60 dB at the bottom, 0 dB at the top. */
export const meterFraction = (db) => Math.min(1, Math.max(0, (db + 60) / 60));
