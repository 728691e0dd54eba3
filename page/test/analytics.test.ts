import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AnalyticsClient, EMAIL_REDACTED, EMAIL_WARNING, formatEventText, startAnalytics } from '../src/analytics';

// The heartbeat period, pinned as the literal it must be (one minute).
const HEARTBEAT_PERIOD_MS = 60000;

const TAG_URL = 'https://tags.example/gtag/js';

// Each queue entry must be the command function's own arguments object.
function entries(): unknown[][] {
  return (window.dataLayer ?? []).map((entry) => {
    expect(Object.prototype.toString.call(entry)).toBe('[object Arguments]');
    return [...(entry as IArguments)];
  });
}

beforeEach(() => {
  document.body.innerHTML = '<div id="root"></div>';
  delete window.dataLayer;
  delete window.gtag;
});

afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe('initialize', () => {
  it('adds the tag script at the end of the body and queues js then config', () => {
    vi.useFakeTimers({ now: Date.UTC(2024, 4, 1) });
    new AnalyticsClient(TAG_URL).initialize('G-TEST');

    const script = document.body.lastElementChild as HTMLScriptElement;
    expect(script.tagName).toBe('SCRIPT');
    expect(script.getAttribute('src')).toBe(`${TAG_URL}?id=G-TEST`);
    expect(script.async).toBe(true);
    expect(script.hasAttribute('nonce')).toBe(false);

    const [js, config] = entries();
    expect(entries()).toHaveLength(2);
    expect(js).toHaveLength(2);
    expect(js[0]).toBe('js');
    expect(js[1]).toBeInstanceOf(Date);
    expect((js[1] as Date).getTime()).toBe(Date.UTC(2024, 4, 1));
    expect(config).toEqual(['config', 'G-TEST']);
  });

  it('adds the script and queues js/config only once', () => {
    const client = new AnalyticsClient(TAG_URL);
    client.initialize('G-TEST');
    client.initialize('G-TEST');
    expect(document.querySelectorAll('script')).toHaveLength(1);
    expect(entries().map((e) => e[0])).toEqual(['js', 'config']);
  });

  it('keeps a queue that already exists', () => {
    window.dataLayer = ['earlier'];
    new AnalyticsClient(TAG_URL).initialize('G-TEST');
    expect(window.dataLayer[0]).toBe('earlier');
    expect(window.dataLayer).toHaveLength(3);
  });

  it('refuses an empty id and changes nothing', () => {
    const client = new AnalyticsClient(TAG_URL);
    expect(() => client.initialize('')).toThrow(/measurement id/);
    expect(document.querySelector('script')).toBeNull();
    expect(window.dataLayer).toBeUndefined();
    // Nothing queued later either, and nothing thrown.
    client.event({ category: 'a', action: 'b' });
    expect(window.dataLayer).toBeUndefined();
  });
});

describe('queued commands', () => {
  let client: AnalyticsClient;
  beforeEach(() => {
    client = new AnalyticsClient(TAG_URL);
    client.initialize('G-TEST');
    window.dataLayer!.length = 0;
  });

  it.each([
    ['/', ['event', 'page_view', { page_path: '/' }]],
    ['', ['event', 'page_view']],
  ])('pageview of %j', (page, expected) => {
    client.send({ hitType: 'pageview', page });
    expect(entries()).toEqual([expected]);
    expect(entries()[0]).toHaveLength(expected.length);
  });

  it.each([
    [
      'heartbeat',
      { category: 'User Engagement', action: 'App Active Heartbeat', label: '1 Minute' },
      'App Active Heartbeat',
      ['User Engagement', '1 Minute', undefined],
    ],
    ['start', { category: 'Feature Usage', action: 'Start Listening', label: 'living room pc' }, 'Start Listening', ['Feature Usage', 'Living Room Pc', undefined]],
    ['start with empty id', { category: 'Feature Usage', action: 'Start Listening', label: '' }, 'Start Listening', ['Feature Usage', undefined, undefined]],
    ['duration', { category: 'Feature Usage', action: 'Listening Duration', value: 12 }, 'Listening Duration', ['Feature Usage', undefined, 12]],
    ['duration of 0 s', { category: 'Feature Usage', action: 'Listening Duration', value: 0 }, 'Listening Duration', ['Feature Usage', undefined, 0]],
    ['a value that is no number', { category: 'x', action: 'y', value: '3' as unknown as number }, 'Y', ['X', undefined, undefined]],
  ])('%s', (_, event, name, [category, label, value]) => {
    client.event(event);
    const [entry] = entries();
    expect(entry).toHaveLength(3);
    expect(entry.slice(0, 2)).toEqual(['event', name]);
    const params = entry[2] as Record<string, unknown>;
    // Every key present, in this order, even when it holds no value.
    expect(Object.keys(params)).toEqual(['event_category', 'event_label', 'value', 'non_interaction']);
    expect(Object.values(params)).toEqual([category, label, value, undefined]);
  });
});

describe('formatEventText', () => {
  it.each([
    ['living room speaker', 'Living Room Speaker'],
    ['  padded text  ', 'Padded Text'],
    ['the lord of the rings', 'The Lord of the Rings'],
    ['rock AND roll', 'Rock and Roll'],
    ['cats vs. dogs v the world', 'Cats vs. Dogs v the World'],
    ['where to', 'Where To'],
    ['star wars: a new hope', 'Star Wars: A New Hope'],
    ['built-in radio', 'Built-in Radio'],
    ['listen on-the-go now', 'Listen On-the-Go Now'],
    ['iPhone of mine', 'iPhone of Mine'],
    ['version v1.2 here', 'Version v1.2 Here'],
    ['e.g. this', 'e.g. This'],
    ['(my) phone', '(My) Phone'],
    ['songs (of the night)', 'Songs (Of the Night)'],
    ['über ñame', 'Über Ñame'],
    ['/org/bluez/hci0/dev_AA_BB_CC_DD_EE_FF', '/org/bluez/hci0/dev_AA_BB_CC_DD_EE_FF'],
    ['', ''],
    ['User Engagement', 'User Engagement'],
    ['App Active Heartbeat', 'App Active Heartbeat'],
    ['1 Minute', '1 Minute'],
    ['Feature Usage', 'Feature Usage'],
    ['Start Listening', 'Start Listening'],
    ['Listening Duration', 'Listening Duration'],
  ])('%j → %j', (input, output) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(formatEventText(input)).toBe(output);
    expect(warn).not.toHaveBeenCalled();
  });

  it.each(['someone@example.com', 'phone of a @ b'])('redacts %j with a console warning', (input) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(formatEventText(input)).toBe(EMAIL_REDACTED);
    expect(EMAIL_REDACTED).toBe('REDACTED (Potential Email Address)');
    expect(warn).toHaveBeenCalledExactlyOnceWith('This arg looks like an email address, redacting.');
    expect(EMAIL_WARNING).toBe('This arg looks like an email address, redacting.');
  });

  it('redacts a device id with "@" in the start report', () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const client = new AnalyticsClient(TAG_URL);
    client.initialize('G-TEST');
    client.event({ category: 'Feature Usage', action: 'Start Listening', label: 'me@home' });
    expect((entries()[2][2] as Record<string, unknown>).event_label).toBe('REDACTED (Potential Email Address)');
  });
});

describe('startAnalytics', () => {
  let visibility: DocumentVisibilityState;
  beforeEach(() => {
    vi.useFakeTimers();
    visibility = 'visible';
    vi.spyOn(document, 'visibilityState', 'get').mockImplementation(() => visibility);
  });

  const heartbeats = () => entries().filter((e) => e[1] === 'App Active Heartbeat').length;

  it('sends the pageview once, then a heartbeat each minute only while visible', () => {
    const stop = startAnalytics(new AnalyticsClient(TAG_URL), 'G-TEST', '/');
    expect(entries().map((e) => e.slice(0, 2))).toEqual([
      ['js', expect.any(Date)],
      ['config', 'G-TEST'],
      ['event', 'page_view'],
    ]);
    vi.advanceTimersByTime(HEARTBEAT_PERIOD_MS - 1);
    expect(heartbeats()).toBe(0);
    vi.advanceTimersByTime(1);
    expect(heartbeats()).toBe(1);

    visibility = 'hidden';
    vi.advanceTimersByTime(3 * HEARTBEAT_PERIOD_MS);
    expect(heartbeats()).toBe(1);

    visibility = 'visible';
    vi.advanceTimersByTime(HEARTBEAT_PERIOD_MS);
    expect(heartbeats()).toBe(2);
    expect(entries().filter((e) => e[1] === 'page_view')).toHaveLength(1);

    stop();
    vi.advanceTimersByTime(HEARTBEAT_PERIOD_MS);
    expect(heartbeats()).toBe(2);
  });
});
