// Build settings of the page, read from VITE_* variables (defaults in .env).
// Checked at build time so a bad value fails the build instead of shipping a
// page whose analytics client throws on start.

export interface BuildSettings {
  measurementId: string;
  tagScriptUrl: string;
  description: string;
}

export const SETTING_NAMES = {
  measurementId: 'VITE_ANALYTICS_MEASUREMENT_ID',
  tagScriptUrl: 'VITE_ANALYTICS_TAG_SCRIPT_URL',
  description: 'VITE_APP_DESCRIPTION',
} as const;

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

  return { measurementId, tagScriptUrl, description: env[SETTING_NAMES.description] ?? '' };
}

// For a double-quoted attribute value.
const HTML_ESCAPES: Record<string, string> = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' };

export function escapeHtmlAttribute(text: string): string {
  return text.replace(/[&<>"]/g, (c) => HTML_ESCAPES[c]);
}
