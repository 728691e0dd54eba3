/// <reference types="vite/client" />

interface ImportMetaEnv {
  readonly VITE_ANALYTICS_MEASUREMENT_ID: string;
  readonly VITE_ANALYTICS_TAG_SCRIPT_URL: string;
  readonly VITE_APP_DESCRIPTION: string;
}

