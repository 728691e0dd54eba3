// Build settings (see README.md); vite.config.ts refuses empty or malformed values.
export const analyticsMeasurementId: string = import.meta.env.VITE_ANALYTICS_MEASUREMENT_ID;
export const analyticsTagScriptUrl: string = import.meta.env.VITE_ANALYTICS_TAG_SCRIPT_URL;
