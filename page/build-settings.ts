// Build settings of the page, read from VITE_* variables (defaults in .env).
// Checked at build time so a bad value fails the build instead of shipping a
// page whose analytics client throws on start.

export interface BuildSettings {
  measurementId: string;
  tagScriptUrl: string;
  reportOrigins: string[];
  description: string;
}

export const SETTING_NAMES = {
  measurementId: 'VITE_ANALYTICS_MEASUREMENT_ID',
  tagScriptUrl: 'VITE_ANALYTICS_TAG_SCRIPT_URL',
  reportOrigins: 'VITE_ANALYTICS_REPORT_ORIGINS',
  description: 'VITE_APP_DESCRIPTION',
} as const;

// An https origin, its host optionally a "*." wildcard over a domain: the
// form a content security policy source takes.
const HTTPS_SOURCE = /^https:\/\/(\*\.)?[a-z0-9-]+(\.[a-z0-9-]+)+(:\d{1,5})?$/;

export function readBuildSettings(env: Record<string, string | undefined>): BuildSettings {
  const measurementId = (env[SETTING_NAMES.measurementId] ?? '').trim();
  if (measurementId === '') {
    throw new Error(
      `${SETTING_NAMES.measurementId} is empty: set it to the analytics measurement id ` +
        `(e.g. ${SETTING_NAMES.measurementId}=G-XXXXXXXXXX npm run build), or unset it to use the default from page/.env.`,
    );
  }
  if (/[\s"'<>&]/.test(measurementId)) {
    throw new Error(`${SETTING_NAMES.measurementId} must not hold white space, quotes, "<", ">" or "&": ${JSON.stringify(measurementId)}`);
  }

  const tagScriptUrl = (env[SETTING_NAMES.tagScriptUrl] ?? '').trim();
  let parsed: URL;
  try {
    parsed = new URL(tagScriptUrl);
  } catch {
    throw new Error(`${SETTING_NAMES.tagScriptUrl} is not an absolute address: ${JSON.stringify(tagScriptUrl)}`);
  }
  // The page appends "?id=<measurement id>" itself.
  if (parsed.protocol !== 'https:' || parsed.search !== '' || parsed.hash !== '' || tagScriptUrl.includes('?')) {
    throw new Error(`${SETTING_NAMES.tagScriptUrl} must be an https address without a query or fragment: ${JSON.stringify(tagScriptUrl)}`);
  }

  const reportOrigins = (env[SETTING_NAMES.reportOrigins] ?? '').trim().split(/\s+/).filter((o) => o !== '');
  if (reportOrigins.length === 0) {
    throw new Error(`${SETTING_NAMES.reportOrigins} is empty: list the https origins the tag script sends its reports to, separated by blanks.`);
  }
  for (const origin of reportOrigins) {
    if (!HTTPS_SOURCE.test(origin)) {
      throw new Error(`${SETTING_NAMES.reportOrigins} holds ${JSON.stringify(origin)}, which is not an https origin (https://host or https://*.domain)`);
    }
  }

  return { measurementId, tagScriptUrl, reportOrigins, description: env[SETTING_NAMES.description] ?? '' };
}

// The page's content security policy: its own origin for everything, plus
// what the analytics feature needs (the tag script from its origin, and the
// reports it sends). Nothing else may load, connect, frame or submit, so a
// script the tag pulls in cannot send data anywhere else.
export function contentSecurityPolicy(settings: BuildSettings): string {
  const tagOrigin = new URL(settings.tagScriptUrl).origin;
  const reports = settings.reportOrigins.join(' ');
  return [
    "default-src 'self'",
    `script-src 'self' ${tagOrigin}`,
    `connect-src 'self' ${reports}`,
    `img-src 'self' ${reports}`,
    "object-src 'none'",
    "base-uri 'none'",
    "form-action 'none'",
  ].join('; ');
}

// For a double-quoted attribute value.
const HTML_ESCAPES: Record<string, string> = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' };

export function escapeHtmlAttribute(text: string): string {
  return text.replace(/[&<>"]/g, (c) => HTML_ESCAPES[c]);
}
