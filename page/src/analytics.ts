// Usage reports through the provider's tag script and its `dataLayer` queue.

declare global {
  interface Window {
    dataLayer?: unknown[];
    gtag?: (...args: unknown[]) => void;
  }
}

export interface AnalyticsEvent {
  category: string;
  action: string;
  label?: string;
  value?: number;
}

export interface PageviewHit {
  hitType: 'pageview';
  page: string;
}

export const HEARTBEAT_PERIOD_MS = 60_000;
export const EMAIL_REDACTED = 'REDACTED (Potential Email Address)';
export const EMAIL_WARNING = 'This arg looks like an email address, redacting.';

const SMALL_WORDS = /^(a|an|and|as|at|but|by|en|for|if|in|nor|of|on|or|per|the|to|v\.?|vs\.?|via)$/i;
const WORD = /[A-Za-z0-9\u00C0-\u00FF]+[^\s-]*/g;

function titleCase(text: string): string {
  const title = text.trim();
  return title.replace(WORD, (word: string, index: number) => {
    const end = index + word.length;
    const before = title.charAt(index - 1);
    if (
      index > 0 &&
      end !== title.length &&
      SMALL_WORDS.test(word) &&
      title.charAt(index - 2) !== ':' &&
      (title.charAt(end) !== '-' || before === '-') &&
      /[\s-]/.test(before)
    ) {
      return word.toLowerCase();
    }
    // Words like "iPhone" or "v1.2" are kept as written.
    if (/[A-Z]|\.[\s\S]/.test(word.slice(1))) return word;
    return word.charAt(0).toUpperCase() + word.slice(1);
  });
}

export function formatEventText(text: string): string {
  const formatted = titleCase(text);
  if (formatted.includes('@')) {
    console.warn(EMAIL_WARNING);
    return EMAIL_REDACTED;
  }
  return formatted;
}

export class AnalyticsClient {
  private scriptAdded = false;
  private initialized = false;
  private queue?: (...args: unknown[]) => void;

  constructor(private readonly tagScriptUrl: string) {}

  initialize(measurementId: string): void {
    if (!measurementId) throw new Error('Analytics measurement id is empty.');
    if (!this.scriptAdded) {
      const script = document.createElement('script');
      script.async = true;
      script.src = `${this.tagScriptUrl}?id=${measurementId}`;
      document.body.append(script);
      window.dataLayer = window.dataLayer || [];
      // The tag script expects each queued command as the call's own arguments object.
      window.gtag = function gtag() {
        (window.dataLayer ??= []).push(arguments);
      };
      this.queue = window.gtag;
      this.scriptAdded = true;
    }
    if (!this.initialized) {
      this.command('js', new Date());
      this.command('config', measurementId);
    }
    this.initialized = true;
  }

  send(hit: PageviewHit): void {
    if (hit.page) this.command('event', 'page_view', { page_path: hit.page });
    else this.command('event', 'page_view');
  }

  event({ category, action, label, value }: AnalyticsEvent): void {
    this.command('event', formatEventText(action), {
      event_category: formatEventText(category),
      event_label: label ? formatEventText(label) : undefined,
      value: typeof value === 'number' ? value : undefined,
      non_interaction: undefined,
    });
  }

  // Before initialize there is no queue; reports are dropped rather than thrown.
  private command(...args: unknown[]): void {
    this.queue?.(...args);
  }
}

// Pageview now, then a heartbeat every minute while the page is visible.
// Returns the function that stops the heartbeat.
export function startAnalytics(client: AnalyticsClient, measurementId: string, pagePath: string): () => void {
  client.initialize(measurementId);
  client.send({ hitType: 'pageview', page: pagePath });
  const timer = setInterval(() => {
    if (document.visibilityState === 'visible') {
      client.event({ category: 'User Engagement', action: 'App Active Heartbeat', label: '1 Minute' });
    }
  }, HEARTBEAT_PERIOD_MS);
  return () => clearInterval(timer);
}
