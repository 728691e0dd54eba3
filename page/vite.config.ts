/// <reference types="vitest/config" />
import { fileURLToPath } from 'node:url';
import { defineConfig, loadEnv, type Plugin } from 'vite';
import { escapeHtmlAttribute, readBuildSettings } from './build-settings.ts';

// Fills the description meta element; Vite's own %VAR% replacement would not escape it.
function descriptionMeta(description: string): Plugin {
  return {
    name: 'velto-description-meta',
    transformIndexHtml(html) {
      return html.replace('%APP_DESCRIPTION%', escapeHtmlAttribute(description));
    },
  };
}

export default defineConfig(({ mode }) => {
  const settings = readBuildSettings(loadEnv(mode, fileURLToPath(new URL('.', import.meta.url)), 'VITE_'));
  return {
    base: '/',
    plugins: [descriptionMeta(settings.description)],
    build: {
      outDir: 'dist',
      emptyOutDir: true,
      // One chunk, loaded by the document itself: the preload polyfill is dead weight.
      modulePreload: { polyfill: false },
    },
    test: {
      environment: 'happy-dom',
      environmentOptions: {
        // The page is served at the root of its origin; tests never fetch the tag script.
        happyDOM: { url: 'http://localhost/', settings: { disableJavaScriptFileLoading: true, handleDisabledFileLoadingAsSuccess: true } },
      },
      include: ['test/**/*.test.ts'],
    },
  };
});
