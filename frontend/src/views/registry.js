import MixerPanel from '../components/mixer/MixerPanel.svelte';
import ConfigDrawer from '../components/config/ConfigDrawer.svelte';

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
];

/** The mixer panel under the board, or null. */
export const MIXER_PANEL = MixerPanel;
