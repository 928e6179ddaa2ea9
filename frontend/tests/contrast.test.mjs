// Text that must be read reaches a contrast of 4.5:1 against its background
// (3:1 for large headings) in every theme and both modes, computed from the
// style sheets themselves: the themes' values (theme-list.css), the scales
// derived from them and the semantic colours of each mode (themes.css).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const styles = join(dirname(fileURLToPath(import.meta.url)), '../src/styles');
const themeList = readFileSync(join(styles, 'theme-list.css'), 'utf8');
const themesCss = readFileSync(join(styles, 'themes.css'), 'utf8');

// The custom properties of the first rule whose selector is `selector`.
function block(css, selector) {
  const at = css.indexOf(`${selector} {`);
  assert.ok(at >= 0, `no rule ${selector}`);
  const body = css.slice(css.indexOf('{', at) + 1, css.indexOf('}', at));
  const props = {};
  for (const m of body.matchAll(/(--[\w-]+):\s*([^;]+);/g)) props[m[1]] = m[2].trim();
  return props;
}
const themes = [...themeList.matchAll(/\[data-theme="([a-z]+)"\]\s*\{([^}]*)\}/g)].map(([, name, body]) => {
  const props = {};
  for (const m of body.matchAll(/(--[\w-]+):\s*([^;]+);/g)) props[m[1]] = m[2].trim();
  return { name, props };
});
const scales = [...themesCss.matchAll(/:root \{([^}]*)\}/g)][0][1];
const scaleProps = {};
for (const m of scales.matchAll(/(--[\w-]+):\s*([^;]+);/g)) scaleProps[m[1]] = m[2].trim();
const light = [...themesCss.matchAll(/:root \{([^}]*)\}/g)][1][1];
const lightProps = {};
for (const m of light.matchAll(/(--[\w-]+):\s*([^;]+);/g)) lightProps[m[1]] = m[2].trim();
const darkProps = block(themesCss, ":root[data-mode='dark']");

// A value with every var() replaced, the theme's own values first.
function resolve(value, vars, depth = 0) {
  assert.ok(depth < 10, `var() loop in ${value}`);
  return value.replace(/var\((--[\w-]+)\)/g, (_, name) => {
    assert.ok(name in vars, `unknown ${name}`);
    return resolve(vars[name], vars, depth + 1);
  });
}

// An oklch() colour (numbers or calc() of numbers) or #rrggbb as linear sRGB luminance.
function luminance(text) {
  let rgb;
  const hex = /^#([0-9a-f]{6})$/i.exec(text);
  if (hex) {
    rgb = [0, 2, 4].map((i) => parseInt(hex[1].slice(i, i + 2), 16) / 255).map((c) => (c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4));
  } else {
    const inner = /^oklch\((.*)\)$/.exec(text);
    assert.ok(inner, `not a colour: ${text}`);
    const args = [];
    let depth = 0;
    let current = '';
    for (const ch of inner[1]) {
      if (ch === '(') depth++;
      if (ch === ')') depth--;
      if (ch === ' ' && depth === 0) {
        if (current) args.push(current);
        current = '';
      } else current += ch;
    }
    args.push(current);
    const [L, C, H] = args.map((a) => Number(new Function(`return ${a.replaceAll('calc', '')}`)()));
    const h = (H * Math.PI) / 180;
    const a = C * Math.cos(h);
    const b = C * Math.sin(h);
    const l = (L + 0.3963377774 * a + 0.2158037573 * b) ** 3;
    const m = (L - 0.1055613458 * a - 0.0638541728 * b) ** 3;
    const s = (L - 0.0894841775 * a - 1.291485548 * b) ** 3;
    rgb = [
      4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s,
      -1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s,
      -0.0041960863 * l - 0.7034186147 * m + 1.707614701 * s,
    ].map((c) => Math.min(1, Math.max(0, c)));
  }
  return 0.2126 * rgb[0] + 0.7152 * rgb[1] + 0.0722 * rgb[2];
}

const ratio = (a, b) => {
  const [x, y] = [luminance(a), luminance(b)];
  return (Math.max(x, y) + 0.05) / (Math.min(x, y) + 0.05);
};

// Text colour, the backgrounds it is read on, the least ratio.
const PAIRS = [
  ['--fg', ['--bg', '--bg-card', '--bg-input', '--bg-ctrl', '--bg-hover', '--bg-menu'], 4.5],
  ['--fg-muted', ['--bg', '--bg-card', '--bg-input', '--bg-menu', '--bg-ctrl'], 4.5],
  ['--accent-fg', ['--accent'], 4.5],
  ['--warning-text', ['--bg', '--bg-card', '--bg-input', '--bg-menu'], 4.5],
  ['--success-text', ['--bg', '--bg-card', '--bg-input', '--bg-menu'], 4.5],
];

test('every theme has its values', () => {
  assert.equal(themes.length, 17);
  for (const { name, props } of themes) {
    for (const key of ['--p-l', '--p-c', '--p-h', '--p-contrast', '--s-c']) assert.ok(key in props, `${name} ${key}`);
  }
});

test('text reaches 4.5:1 on its backgrounds in every theme and mode', () => {
  const failures = [];
  for (const { name, props } of themes) {
    for (const [mode, semantic] of [['light', lightProps], ['dark', { ...lightProps, ...darkProps }]]) {
      const vars = { ...scaleProps, ...semantic, ...props };
      for (const [text, backgrounds, least] of PAIRS) {
        for (const bg of backgrounds) {
          const r = ratio(resolve(vars[text], vars), resolve(vars[bg], vars));
          if (r < least) failures.push(`${name} ${mode}: ${text} on ${bg} ${r.toFixed(2)}:1`);
        }
      }
    }
  }
  assert.deepEqual(failures, []);
});

test('the computation agrees with known ratios', () => {
  assert.equal(ratio('#000000', '#ffffff').toFixed(1), '21.0');
  assert.equal(ratio('#777777', '#ffffff').toFixed(2), '4.48');
  // OKLCH: pure red (oklch 0.62796 0.25768 29.234) on white is 4.0:1, black on white 21:1.
  assert.equal(ratio('oklch(0.62796 0.25768 29.234)', '#ffffff').toFixed(1), '4.0');
  assert.equal(ratio('oklch(0 0 0)', 'oklch(1 0 0)').toFixed(1), '21.0');
});

// Text in the accent colour: only the product name (the splash's and About's)
// and the marks that are not text (the picker's tick).
test('no text but the product name is in the accent colour', async () => {
  const { readdirSync } = await import('node:fs');
  const root = join(styles, '../..');
  const files = [];
  const walk = (dir) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const path = join(dir, entry.name);
      if (entry.isDirectory()) walk(path);
      else if (/\.(svelte|css|html)$/.test(entry.name)) files.push(path);
    }
  };
  walk(join(root, 'src'));
  walk(join(root, 'manual'));
  const found = [];
  for (const file of files) {
    for (const m of readFileSync(file, 'utf8').matchAll(/^\s*([^{}\n]*)\{[^}\n]*[^-]color:\s*var\(--accent\)/gm)) {
      found.push(`${file.slice(root.length + 1)} ${m[1].trim()}`);
    }
  }
  assert.deepEqual(found.sort(), [
    'src/components/frame/Splash.svelte .name',
    'src/components/frame/TopBar.svelte .popover :global(.tick)',
    'src/components/info/AboutDrawer.svelte .name',
  ]);
});
