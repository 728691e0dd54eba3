/// <reference types="vitest/config" />
import { readFileSync } from 'node:fs';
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

// The asset table carries a spare copy of the icon drawing under a name of
// its own, which no page file refers to.
export const SPARE_ICON = 'velto-icon.svg';

function spareIcon(): Plugin {
  return {
    name: 'velto-spare-icon',
    apply: 'build',
    generateBundle() {
      const source = readFileSync(fileURLToPath(new URL('./public/velto.svg', import.meta.url)));
      this.emitFile({ type: 'asset', fileName: SPARE_ICON, source });
    },
  };
}

export default defineConfig(({ mode }) => {
  const settings = readBuildSettings(loadEnv(mode, fileURLToPath(new URL('.', import.meta.url)), 'VITE_'));
  return {
    base: '/',
    plugins: [headMeta(settings.description, contentSecurityPolicy(settings)), spareIcon()],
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
      setupFiles: ['test/shell-script.ts'],
    },
  };
});
