// The rule that dresses the manual page in the application's colours, from the
// root element's computed custom properties; '' when the accent is not set.
export function manualThemeCss(styles) {
  const v = (name) => styles.getPropertyValue(name).trim();
  const accent = v('--accent');
  if (!accent) return '';
  return `:root{--accent:${accent};--accent2:color-mix(in srgb, ${accent} 72%, black);` +
    `--bg:${v('--bg')};--bg-card:${v('--bg-card')};--fg:${v('--fg')};--fg-muted:${v('--fg-muted')};--border:${v('--border')};}` +
    'html,*{scrollbar-width:thin;scrollbar-color:color-mix(in srgb, var(--fg) 24%, transparent) transparent;}' +
    '::-webkit-scrollbar{width:10px;height:10px;}::-webkit-scrollbar-track{background:transparent;}' +
    '::-webkit-scrollbar-thumb{background:color-mix(in srgb, var(--fg) 22%, transparent);border-radius:6px;border:2px solid transparent;background-clip:padding-box;}';
}
