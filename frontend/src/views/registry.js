import MixerPanel from '../components/mixer/MixerPanel.svelte';
import ConfigDrawer from '../components/config/ConfigDrawer.svelte';
import AboutDrawer from '../components/info/AboutDrawer.svelte';
import CreditsDrawer from '../components/info/CreditsDrawer.svelte';
import LicenceDrawer from '../components/info/LicenceDrawer.svelte';
import NewsView from '../components/info/NewsView.svelte';
import ManualView from '../components/info/ManualView.svelte';
import FeedbackDrawer from '../components/info/FeedbackDrawer.svelte';
import { loadAboutInfo } from '../lib/state/info.svelte.js';

// The views opened from the menu and the frame. Each entry names its open flag
// in `views` (src/lib/state/views.svelte.js), its menu text and the component
// that shows it; an entry without a component has no screen yet.
export const MENU_ENTRIES = [
  { id: 'about', label: 'menu.about' },
  { id: 'news', label: 'menu.news' },
  { id: 'manual', label: 'menu.manual' },
  { id: 'feedback', label: 'menu.feedback' },
];
export const CONFIGURATION_ENTRY = { id: 'configuration', label: 'menu.configuration' };

/** Views drawn by the frame while their flag is open: {id, component}. */
export const VIEW_COMPONENTS = [
  { id: 'configuration', component: ConfigDrawer },
  { id: 'about', component: AboutDrawer },
  { id: 'credits', component: CreditsDrawer },
  { id: 'licence', component: LicenceDrawer },
  { id: 'news', component: NewsView },
  { id: 'manual', component: ManualView },
  { id: 'feedback', component: FeedbackDrawer },
];

/** Run once when the frame is built after start-up. */
export const FRAME_STARTERS = [loadAboutInfo];

/** The mixer panel under the board, or null. */
export const MIXER_PANEL = MixerPanel;
