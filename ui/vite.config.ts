import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

// The build goes where the desktop build embeds it (BRIVANE_UI_OUT), else to ui/dist.
export default defineConfig({
  plugins: [react()],
  base: '/',
  build: {
    outDir: process.env.BRIVANE_UI_OUT ?? 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    sourcemap: false,
  },
});
