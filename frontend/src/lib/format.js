// Small text forms shared by the views.

// "00" to "99", made once.
const twoDigits = Array.from({ length: 100 }, (_, i) => String(i).padStart(2, '0'));

// The texts of times under ten minutes, each made when first shown and kept:
// every cart on air shows two new times every tenth of a second, and carts
// are mostly far shorter than that (6,000 texts at most, some 300 KB).
const SHORT_TENTHS = 6000;
const shortTimes = new Array(SHORT_TENTHS);

function timeText(tenths) {
  const minutes = Math.floor(tenths / 600);
  const seconds = Math.floor((tenths % 600) / 10);
  return `${minutes < 100 ? twoDigits[minutes] : minutes}:${twoDigits[seconds]}.${tenths % 10}`;
}

/** mm:ss.t: whole minutes with at least two digits, seconds, tenths. */
export function formatTime(ms) {
  const v = typeof ms === 'number' && Number.isFinite(ms) ? Math.max(0, ms) : 0;
  const tenths = Math.floor(v / 100);
  if (tenths < SHORT_TENTHS) return (shortTimes[tenths] ??= timeText(tenths));
  return timeText(tenths);
}

// "0%" to "100%" by tenths of a percent, each made once: a bar that moves with
// every status takes its width from here rather than making a new text.
const percentTexts = [];

/** A width of `percent` (clamped to 0..100, to a tenth) as CSS text. */
export function percentWidth(percent) {
  const tenths = Math.round(Math.min(100, Math.max(0, percent)) * 10) || 0;
  return (percentTexts[tenths] ??= `${tenths / 10}%`);
}

/** The file name without its folder and without its last extension. */
export function stem(path) {
  const name = String(path ?? '').split(/[\\/]/).pop();
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(0, dot) : name;
}

/** Relative luminance of "#rrggbb" as 0..1, for choosing dark or light text. */
export function luma(hex) {
  const m = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(hex ?? '');
  if (!m) return 0;
  const [r, g, b] = m.slice(1).map((x) => parseInt(x, 16));
  return (0.299 * r + 0.587 * g + 0.114 * b) / 255;
}

/** A file size in B, KB or MB in the language's number format. */
export function formatSize(bytes, locale) {
  const n = Number(bytes) || 0;
  const fmt = (v) => {
    try { return new Intl.NumberFormat(locale, { maximumFractionDigits: 1 }).format(v); }
    catch { return String(Math.round(v * 10) / 10); }
  };
  if (n < 1024) return `${n} B`;
  if (n < 1024 * 1024) return `${fmt(n / 1024)} KB`;
  return `${fmt(n / (1024 * 1024))} MB`;
}

/** A modification time (seconds or milliseconds since the epoch, or ISO text). */
export function formatModified(modified, locale) {
  if (modified === undefined || modified === null) return '';
  let date;
  if (typeof modified === 'number') date = new Date(modified < 1e11 ? modified * 1000 : modified);
  else date = new Date(modified);
  if (Number.isNaN(date.getTime())) return '';
  try {
    return new Intl.DateTimeFormat(locale, { dateStyle: 'medium', timeStyle: 'short' }).format(date);
  } catch {
    return date.toLocaleString();
  }
}
