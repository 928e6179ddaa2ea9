// The colour themes in picker order; `swatch` is the colour shown beside each
// name, and the style sheet derives each theme's scales from the same values.
export const THEMES = [
  { id: 'alaro', swatch: 'oklch(0.735 0.100 65)' },
  { id: 'alcudia', swatch: 'oklch(0.744 0.163 172)' },
  { id: 'andratx', swatch: 'oklch(0.530 0.258 274)' },
  { id: 'banyalbufar', swatch: 'oklch(0.650 0.195 255)' },
  { id: 'bedinat', swatch: 'oklch(0.59 0.20 231)' },
  { id: 'cabrera', swatch: 'oklch(0.715 0.143 215.221)' },
  { id: 'capdepera', swatch: 'oklch(0.623 0.214 259)' },
  { id: 'deia', swatch: 'oklch(0.618 0.191 281)' },
  { id: 'dragonera', swatch: 'oklch(0.656 0.241 354.308)' },
  { id: 'formentor', swatch: 'oklch(0.554 0.046 257.417)' },
  { id: 'fornalutx', swatch: 'oklch(0.585 0.270 27)' },
  { id: 'illetes', swatch: 'oklch(0.760 0.177 59)' },
  { id: 'manacor', swatch: 'oklch(0.622 0.086 153)' },
  { id: 'palmanova', swatch: 'oklch(0.610 0.240 262)' },
  { id: 'sineu', swatch: 'oklch(0.520 0.230 272)' },
  { id: 'soller', swatch: 'oklch(0.585 0.233 277.117)' },
  { id: 'valdemossa', swatch: 'oklch(0.553 0.013 58.071)' },
];
export const THEME_IDS = THEMES.map((t) => t.id);
export const DEFAULT_THEME = 'illetes';
export const isTheme = (v) => typeof v === 'string' && THEME_IDS.includes(v);
export const isMode = (v) => v === 'light' || v === 'dark';
export const capitalise = (s) => s.charAt(0).toUpperCase() + s.slice(1);
