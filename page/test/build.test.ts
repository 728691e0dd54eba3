// @vitest-environment node
import { readFileSync } from 'node:fs';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { contentSecurityPolicy, escapeHtmlAttribute, readBuildSettings } from '../build-settings.ts';

const good = {
  VITE_ANALYTICS_MEASUREMENT_ID: 'G-ABC123',
  VITE_ANALYTICS_TAG_SCRIPT_URL: 'https://tags.example/gtag/js',
  VITE_ANALYTICS_REPORT_ORIGINS: ' https://*.reports.example  https://collect.example:8443 ',
  VITE_APP_DESCRIPTION: 'Plays "your" phone & more',
};

describe('build settings', () => {
  afterEach(() => {
    vi.unstubAllEnvs();
  });

  it('accepts good values', () => {
    expect(readBuildSettings(good)).toEqual({
      measurementId: 'G-ABC123',
      tagScriptUrl: 'https://tags.example/gtag/js',
      reportOrigins: ['https://*.reports.example', 'https://collect.example:8443'],
      description: 'Plays "your" phone & more',
    });
  });

  it.each([
    ['an empty id', { VITE_ANALYTICS_MEASUREMENT_ID: '' }, /VITE_ANALYTICS_MEASUREMENT_ID is empty/],
    ['a blank id', { VITE_ANALYTICS_MEASUREMENT_ID: '  ' }, /VITE_ANALYTICS_MEASUREMENT_ID is empty/],
    ['no id at all', { VITE_ANALYTICS_MEASUREMENT_ID: undefined }, /VITE_ANALYTICS_MEASUREMENT_ID is empty/],
    ['an id with a quote', { VITE_ANALYTICS_MEASUREMENT_ID: 'G-1"' }, /must not hold/],
    ['a relative script address', { VITE_ANALYTICS_TAG_SCRIPT_URL: '/gtag/js' }, /not an absolute address/],
    ['an http script address', { VITE_ANALYTICS_TAG_SCRIPT_URL: 'http://tags.example/gtag/js' }, /https address/],
    ['a script address with a query', { VITE_ANALYTICS_TAG_SCRIPT_URL: 'https://tags.example/gtag/js?id=G-1' }, /without a query/],
    ['a script address with an empty query', { VITE_ANALYTICS_TAG_SCRIPT_URL: 'https://tags.example/gtag/js?' }, /without a query/],
    ['no report origins', { VITE_ANALYTICS_REPORT_ORIGINS: ' ' }, /VITE_ANALYTICS_REPORT_ORIGINS is empty/],
    ['an http report origin', { VITE_ANALYTICS_REPORT_ORIGINS: 'http://collect.example' }, /not an https origin/],
    ['a report origin with a path', { VITE_ANALYTICS_REPORT_ORIGINS: 'https://collect.example/g' }, /not an https origin/],
    ['a report origin that is a keyword', { VITE_ANALYTICS_REPORT_ORIGINS: "'unsafe-inline'" }, /not an https origin/],
    ['a bare wildcard report origin', { VITE_ANALYTICS_REPORT_ORIGINS: 'https://*' }, /not an https origin/],
  ])('refuses %s', (_, override, message) => {
    expect(() => readBuildSettings({ ...good, ...override })).toThrow(message);
  });

  it("builds a policy of the page's own origin and what analytics needs", () => {
    expect(contentSecurityPolicy(readBuildSettings(good))).toBe(
      "default-src 'self'; script-src 'self' https://tags.example; " +
        "connect-src 'self' https://*.reports.example https://collect.example:8443; " +
        "img-src 'self' https://*.reports.example https://collect.example:8443; " +
        "object-src 'none'; base-uri 'none'; form-action 'none'",
    );
  });

  it('escapes the description for an attribute', () => {
    expect(escapeHtmlAttribute('a "b" <c> & it\'s')).toBe('a &quot;b&quot; &lt;c&gt; &amp; it\'s');
  });

  it('makes the Vite config itself fail on an empty measurement id', async () => {
    const { default: config } = await import('../vite.config.ts');
    const load = config as unknown as (env: { mode: string; command: string }) => unknown;
    vi.stubEnv('VITE_ANALYTICS_MEASUREMENT_ID', '');
    expect(() => load({ mode: 'production', command: 'build' })).toThrow(/VITE_ANALYTICS_MEASUREMENT_ID is empty/);
    vi.unstubAllEnvs();
    // Unset, the default from .env applies.
    expect(() => load({ mode: 'production', command: 'build' })).not.toThrow();
  });
});

describe('style sheet', () => {
  const css = readFileSync(new URL('../src/style.css', import.meta.url), 'utf8');

  it('puts the hover rule of an item after its listening tint, so hover wins', () => {
    const active = css.indexOf('.device-item.active {');
    const hover = css.indexOf('.device-item:hover {');
    expect(active).toBeGreaterThan(-1);
    expect(hover).toBeGreaterThan(active);
  });
});
