import { readFileSync } from 'node:fs';
import { defineConfig, type Plugin } from 'vite';
import react from '@vitejs/plugin-react';
import { render_manual_page } from './src/lib/manual_page.ts';

// The offline manual pages are written from the reader's own content, so both stay equal.
function offline_manual(): Plugin {
  return {
    name: 'brivane-offline-manual',
    apply: 'build',
    generateBundle() {
      for (const language of ['en', 'sk'] as const) {
        this.emitFile({ type: 'asset', fileName: `manual/${language}/index.html`, source: render_manual_page(language) });
      }
      this.emitFile({ type: 'asset', fileName: 'manual/manual.css', source: readFileSync(new URL('./src/manual.css', import.meta.url), 'utf8') });
    },
  };
}

// The build goes where the desktop build embeds it (BRIVANE_UI_OUT), else to ui/dist.
export default defineConfig({
  plugins: [react(), offline_manual()],
  base: '/',
  build: {
    outDir: process.env.BRIVANE_UI_OUT ?? 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    sourcemap: false,
  },
});
