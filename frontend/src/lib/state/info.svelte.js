// What the information views keep while the page lives: the version and the
// machine serial (asked once, when the frame is built) and the feedback form.
import { transport } from '../transport.js';

export const MAKER_SITE = 'https://www.pendrawick.ch/';
export const NEWS_URL = 'https://www.pendrawick.ch/news/index.html';
export const FEEDBACK_SUBJECTS = ['general', 'bug', 'feature', 'question', 'other'];
export const SUBJECT_PREFIX = 'Quorvalen Keltro: ';

export const about = $state({ version: '35.1204', serial: '—' });

let asked = false;
export function loadAboutInfo() {
  if (asked) return;
  asked = true;
  transport.appVersion().then((v) => { if (typeof v === 'string' && v) about.version = v; }, () => {});
  transport.machineSerial().then((s) => { if (typeof s === 'string' && s) about.serial = s; }, () => {});
}

/** Groups of four joined by "-" when longer than four characters. */
/** The serial in groups of four characters, shown joined by "-". */
export const serialGroups = (s) => (s.length > 4 ? s.match(/.{1,4}/g) : [s]);

export function openMakerSite() {
  transport.openUrl(MAKER_SITE).catch(() => console.warn('open url failed'));
}

const EMPTY_FORM = { name: '', company: '', email: '', subject: 'general', message: '' };
export const feedback = $state({ ...EMPTY_FORM, status: '', statusKind: '', sending: false });

export function resetFeedback() {
  Object.assign(feedback, EMPTY_FORM, { status: '', statusKind: '' });
}

/** One or more characters other than white space and "@", "@", then such characters, a dot and such characters. */
export const looksLikeEmail = (s) => /^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(s);
