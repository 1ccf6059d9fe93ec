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

// The start page lists the bundle before the product entries; Vite appends the bundle at the end
// of the head, so the product entries move after it.
function product_entries_last(): Plugin {
  return {
    name: 'brivane-product-entries-last',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(html) {
        const entries = html.match(/\s*<meta name="brivane-[a-z]+" content="[^"]*" \/>/g) ?? [];
        let out = html;
        for (const entry of entries) out = out.replace(entry, '');
        return out.replace(/\s*<\/head>/, `${entries.join('')}\n  </head>`);
      },
    },
  };
}

// The build goes where the desktop build embeds it (BRIVANE_UI_OUT), else to ui/dist.
export default defineConfig({
  plugins: [react(), offline_manual(), product_entries_last()],
  base: '/',
  build: {
    outDir: process.env.BRIVANE_UI_OUT ?? 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    sourcemap: false,
  },
});
