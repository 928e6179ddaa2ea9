import { defineConfig } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { fileURLToPath } from 'node:url';

const fonts = fileURLToPath(new URL('./node_modules/@fontsource-variable/inter/files', import.meta.url));

export default defineConfig({
  base: './',
  plugins: [svelte()],
  resolve: { alias: { '@inter': fonts } },
  build: {
    outDir: process.env.KELTRO_DIST || 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
    target: 'es2022',
    rollupOptions: {
      output: {
        assetFileNames: (info) =>
          (info.names ?? [info.name]).some((n) => n?.endsWith('.css')) ? 'assets/index-[hash][extname]' : 'assets/[name]-[hash][extname]',
      },
    },
  },
});
