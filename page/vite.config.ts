/// <reference types="vitest/config" />
import { fileURLToPath } from 'node:url';
import { defineConfig, loadEnv, type Plugin } from 'vite';
import { contentSecurityPolicy, escapeHtmlAttribute, readBuildSettings } from './build-settings.ts';

// Fills the description and policy meta elements; Vite's own %VAR%
// replacement would not escape them.
function headMeta(description: string, policy: string): Plugin {
  return {
    name: 'velto-head-meta',
    transformIndexHtml(html) {
      return html
        .replace('%APP_DESCRIPTION%', escapeHtmlAttribute(description))
        .replace('%APP_CSP%', escapeHtmlAttribute(policy));
    },
  };
}

export default defineConfig(({ mode }) => {
  const settings = readBuildSettings(loadEnv(mode, fileURLToPath(new URL('.', import.meta.url)), 'VITE_'));
  return {
    base: '/',
    plugins: [headMeta(settings.description, contentSecurityPolicy(settings))],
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
