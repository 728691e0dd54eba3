import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from 'vitest';
import { AnalyticsClient } from '../src/analytics';
import type { DeviceEntry } from '../src/replies';
import { DeviceListScreen, STATUS_POLL_MS } from '../src/screen';
import { flush, installFakeBridge, type FakeBridge } from './fake-bridge';
import nativeReplies from './native-replies.json';
import { setNativeSide } from './shell-script';

const T0 = Date.UTC(2024, 0, 1, 12, 0, 0);

const phone: DeviceEntry = { id: 'dev-phone', name: 'Pixel 8', type: 'phone', connected: true, battery: null, ip: null };
const tablet: DeviceEntry = { id: 'dev-tablet', name: 'Tab S9', type: 'tablet', connected: false, battery: null, ip: null };

let bridge: FakeBridge;
let screen: DeviceListScreen;
let root: HTMLElement;
let analytics: AnalyticsClient;
let events: MockInstance<AnalyticsClient['event']>;
let alertSpy: ReturnType<typeof vi.fn<(message?: unknown) => void>>;
let errorSpy: MockInstance<typeof console.error>;

function mount(): void {
  screen = new DeviceListScreen(root, analytics, 'G-TEST');
  screen.mount();
}

async function mountWith(devices: DeviceEntry[]): Promise<void> {
  mount();
  await bridge.answer('list_bluetooth_devices', devices);
}

const q = <E extends Element = HTMLElement>(sel: string, from: ParentNode = root) => from.querySelector<E>(sel);
const items = () => [...root.querySelectorAll<HTMLElement>('.device-item')];
const item = (name: string) => {
  const found = items().find((el) => q('.device-name', el)?.textContent === name);
  if (!found) throw new Error(`no item ${name}`);
  return found;
};
const button = (name: string) => q<HTMLButtonElement>('.listen-btn', item(name))!;
const refreshButton = () => q<HTMLButtonElement>('h2 button');
const markedNames = () => items().filter((el) => el.classList.contains('active')).map((el) => q('.device-name', el)!.textContent);
const durations = () => events.mock.calls.filter(([e]) => e.action === 'Listening Duration').map(([e]) => e.value);
const starts = () => events.mock.calls.filter(([e]) => e.action === 'Start Listening').map(([e]) => e.label);

beforeEach(() => {
  vi.useFakeTimers({ now: T0 });
  document.body.innerHTML = '<div id="root"></div>';
  root = document.getElementById('root')!;
  delete window.dataLayer;
  delete window.gtag;
  bridge = installFakeBridge();
  analytics = new AnalyticsClient('https://tags.example/gtag/js');
  events = vi.spyOn(analytics, 'event');
  alertSpy = vi.fn();
  vi.stubGlobal('alert', alertSpy);
  errorSpy = vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  screen?.unmount();
  setNativeSide(undefined);
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe('device area', () => {
  it('shows Searching while loading, without the Refresh button', () => {
    mount();
    expect(bridge.invoke).toHaveBeenCalledWith('list_bluetooth_devices', {});

    const main = root.firstElementChild as HTMLElement;
    expect(main.tagName).toBe('MAIN');
    expect(main.className).toBe('main-content');
    expect(root.children).toHaveLength(1);
    const card = main.firstElementChild as HTMLElement;
    expect(card.className).toBe('card');
    expect([...card.children].map((c) => c.tagName)).toEqual(['H2', 'DIV']);

    const h2 = q('h2')!;
    expect(h2.style.cssText).toBe('display: flex; justify-content: space-between; align-items: center;');
    const title = h2.firstElementChild as HTMLElement;
    expect(title.tagName).toBe('SPAN');
    expect(title.style.cssText).toBe('display: flex; align-items: center; gap: 8px;');
    expect(title.firstElementChild!.getAttribute('class')).toBe('icon');
    expect(q('path', title)!.getAttribute('d')).toBe('m7 7 10 10-5 5V2l5 5L7 17');
    expect(title.textContent).toBe(' Paired Devices');
    expect(refreshButton()).toBeNull();

    const list = q('.device-list')!;
    expect(list.children).toHaveLength(1);
    const searching = list.firstElementChild as HTMLElement;
    expect(searching.style.cssText).toBe('padding: 40px; text-align: center; color: var(--browser-text-secondary);');
    const loader = searching.firstElementChild as SVGSVGElement;
    expect(loader.getAttribute('class')).toBe('icon');
    expect(loader.getAttribute('width')).toBe('24');
    expect(loader.style.cssText).toBe('animation: spin 1s linear infinite; width: 24px; height: 24px; margin-bottom: 12px;');
    expect(q('path', loader)!.getAttribute('d')).toBe('M21 12a9 9 0 1 1-6.219-8.56');
    expect(searching.lastElementChild!.tagName).toBe('DIV');
    expect(searching.lastElementChild!.textContent).toBe('Searching for Bluetooth devices...');
  });

  it.each([
    ['an empty list', (b: FakeBridge) => b.answer('list_bluetooth_devices', [])],
    ['a failed load', (b: FakeBridge) => b.fail('list_bluetooth_devices', 'adapter gone')],
    ['an answer that is not a list', (b: FakeBridge) => b.answer('list_bluetooth_devices', null)],
  ])('shows "No devices found." and the Refresh button after %s', async (_, settle) => {
    mount();
    await settle(bridge);
    const list = q('.device-list')!;
    expect(list.children).toHaveLength(1);
    const empty = list.firstElementChild as HTMLElement;
    expect(empty.textContent).toBe('No devices found.');
    expect(empty.children).toHaveLength(0);
    expect(empty.style.cssText).toBe('padding: 40px; text-align: center; color: var(--browser-text-secondary);');

    const refresh = refreshButton()!;
    expect(refresh.title).toBe('Refresh');
    expect(refresh.textContent).toBe('');
    const style = refresh.style;
    expect([style.background, style.borderStyle, style.color, style.cursor, style.padding, style.display, style.alignItems]).toEqual([
      'transparent',
      'none',
      'var(--browser-accent-color)',
      'pointer',
      '4px',
      'flex',
      'center',
    ]);
    const svg = refresh.firstElementChild!;
    expect([svg.getAttribute('width'), svg.getAttribute('height'), svg.getAttribute('class')]).toEqual(['16', '16', null]);
    expect([...svg.querySelectorAll('path')].map((p) => p.getAttribute('d'))).toEqual([
      'M3 12a9 9 0 0 1 9-9 9.75 9.75 0 0 1 6.74 2.74L21 8',
      'M21 3v5h-5',
      'M21 12a9 9 0 0 1-9 9 9.75 9.75 0 0 1-6.74-2.74L3 16',
      'M8 16H3v5',
    ]);
  });

  it('logs a failed load with its error', async () => {
    mount();
    await bridge.fail('list_bluetooth_devices', 'adapter gone');
    expect(errorSpy).toHaveBeenCalledWith('Failed to load bluetooth devices:', 'adapter gone');
  });

  it('lists the devices in the order returned, each as the item tree', async () => {
    const third: DeviceEntry = { id: 'a', name: 'Alpha', type: 'computer', connected: false, battery: null, ip: null };
    await mountWith([phone, tablet, third]);
    expect(items().map((el) => q('.device-name', el)!.textContent)).toEqual(['Pixel 8', 'Tab S9', 'Alpha']);

    const el = item('Pixel 8');
    expect(el.className).toBe('device-item');
    expect([...el.children].map((c) => c.className)).toEqual(['device-info', 'listen-btn']);
    const info = el.firstElementChild!;
    expect([...info.children].map((c) => c.className)).toEqual(['device-icon-wrapper', 'device-details']);
    const icon = q('.device-icon-wrapper > svg', el)!;
    expect(icon.getAttribute('class')).toBe('icon');
    expect(q('rect', icon)!.getAttribute('width')).toBe('14'); // smartphone
    const details = q('.device-details', el)!;
    expect([...details.children].map((c) => `${c.tagName} ${c.className}`)).toEqual(['SPAN device-name', 'SPAN device-status connected']);
    expect(button('Pixel 8').tagName).toBe('BUTTON');
    expect(button('Pixel 8').textContent).toBe('Listen');
    expect(refreshButton()).not.toBeNull();
  });

  it('draws every icon with the shared attributes', async () => {
    await mountWith([phone]);
    for (const svg of root.querySelectorAll('svg')) {
      expect(svg.namespaceURI).toBe('http://www.w3.org/2000/svg');
      expect({
        viewBox: svg.getAttribute('viewBox'),
        fill: svg.getAttribute('fill'),
        stroke: svg.getAttribute('stroke'),
        strokeWidth: svg.getAttribute('stroke-width'),
        cap: svg.getAttribute('stroke-linecap'),
        join: svg.getAttribute('stroke-linejoin'),
        hidden: svg.getAttribute('aria-hidden'),
        square: svg.getAttribute('width') === svg.getAttribute('height'),
      }).toEqual({ viewBox: '0 0 24 24', fill: 'none', stroke: 'currentColor', strokeWidth: '2', cap: 'round', join: 'round', hidden: 'true', square: true });
    }
  });

  it('draws the list the native side really sends', async () => {
    const sent = nativeReplies.list_bluetooth_devices.find((c) => c.ok)!.value as DeviceEntry[];
    await mountWith(sent);
    expect(items().map((el) => [q('.device-name', el)!.textContent, q('.device-status', el)!.textContent])).toEqual([
      ['Pixel 8 Phone', 'Connected'],
      ['iPad Air', 'Not connected'],
      ['MacBook Pro', 'Not connected'],
    ]);
  });

  it('shows a device name with markup characters literally', async () => {
    const name = '<img src=x onerror="alert(1)"><b>Bob</b> & co';
    await mountWith([{ ...phone, name }]);
    expect(q('.device-name')!.textContent).toBe(name);
    expect(root.querySelector('img, b')).toBeNull();
  });

  it('Refresh empties the list at once, hides itself and keeps the listening mark', async () => {
    await mountWith([phone, tablet]);
    button('Pixel 8').click();
    refreshButton()!.click();
    expect(items()).toHaveLength(0);
    expect(q('.device-list')!.textContent).toBe('Searching for Bluetooth devices...');
    expect(refreshButton()).toBeNull();
    expect(bridge.named('list_bluetooth_devices')).toHaveLength(2);

    await bridge.answer('list_bluetooth_devices', [tablet, phone]);
    expect(markedNames()).toEqual(['Pixel 8']);
    expect(window.dataLayer!.filter((e) => (e as IArguments)[1] === 'page_view')).toHaveLength(1);
  });

  it('keeps the mark when a refreshed list no longer holds the device, until the poll clears it', async () => {
    await mountWith([phone, tablet]);
    button('Pixel 8').click();
    refreshButton()!.click();
    await bridge.answer('list_bluetooth_devices', [tablet]);
    expect(markedNames()).toEqual([]);

    refreshButton()!.click();
    await bridge.answer('list_bluetooth_devices', [tablet, phone]);
    expect(markedNames()).toEqual(['Pixel 8']);

    await vi.advanceTimersByTimeAsync(STATUS_POLL_MS);
    await bridge.answer('get_connection_status', null);
    expect(markedNames()).toEqual([]);
  });
});

describe('device icons', () => {
  it('draws the chosen icon in the item', async () => {
    await mountWith([{ ...phone, type: 'TV' }, { ...tablet, type: 'gadget' }]);
    expect(q('.device-icon-wrapper path', item('Pixel 8'))!.getAttribute('d')).toBe('m17 2-5 5-5-5');
    expect(q('.device-icon-wrapper path', item('Tab S9'))!.getAttribute('d')).toBe('m7 7 10 10-5 5V2l5 5L7 17');
  });
});

describe('status line', () => {
  const statusOf = (name: string) => {
    const status = q('.device-status', item(name))!;
    const indicator = status.firstElementChild as HTMLElement | null;
    return {
      classes: status.className,
      text: status.textContent,
      indicatorStyle: indicator?.style.cssText ?? null,
      dot: indicator ? q('.pulse-dot', indicator)?.className ?? null : null,
    };
  };
  const indicator = {
    text: ' Listening...',
    indicatorStyle: 'color: var(--browser-accent-color); display: flex; align-items: center; gap: 4px;',
    dot: 'pulse-dot',
  };

  it('covers the four rows', async () => {
    await mountWith([phone, tablet]);
    button('Pixel 8').click(); // listening and connected / not listening and not connected
    expect(statusOf('Pixel 8')).toEqual({ classes: 'device-status connected', ...indicator });
    expect(statusOf('Tab S9')).toEqual({ classes: 'device-status', text: 'Not connected', indicatorStyle: null, dot: null });

    button('Tab S9').click(); // listening and not connected / not listening and connected
    expect(statusOf('Tab S9')).toEqual({ classes: 'device-status', ...indicator });
    expect(statusOf('Pixel 8')).toEqual({ classes: 'device-status connected', text: 'Connected', indicatorStyle: null, dot: null });
    expect(item('Tab S9').className).toBe('device-item active');
    expect(button('Tab S9').className).toBe('listen-btn active');
    expect(button('Tab S9').textContent).toBe('Stop');
    expect(button('Pixel 8').className).toBe('listen-btn');
  });
});

describe('listen and stop', () => {
  it('marks the device before the answer and reports Start Listening only after success', async () => {
    await mountWith([phone, tablet]);
    button('Pixel 8').click();
    expect(markedNames()).toEqual(['Pixel 8']);
    expect(bridge.oldest('listen_to_device').args).toEqual({ id: 'dev-phone' });
    expect(starts()).toEqual([]);

    await bridge.answer('listen_to_device', 'Listen mode activated.');
    expect(starts()).toEqual(['dev-phone']);
    expect(events).toHaveBeenLastCalledWith({ category: 'Feature Usage', action: 'Start Listening', label: 'dev-phone' });
    expect(markedNames()).toEqual(['Pixel 8']);
  });

  it('a failed listen clears the mark, reports nothing and shows the message box', async () => {
    await mountWith([phone]);
    button('Pixel 8').click();
    await vi.advanceTimersByTimeAsync(1500);
    await bridge.fail('listen_to_device', 'Device not found');
    expect(markedNames()).toEqual([]);
    expect(alertSpy).toHaveBeenCalledExactlyOnceWith('Failed to listen: Device not found');
    expect(errorSpy).toHaveBeenCalledWith('Device not found');
    expect(events.mock.calls.filter(([e]) => e.category === 'Feature Usage')).toEqual([]);

    // No start time is left behind: a later listen and stop reports its own duration only.
    button('Pixel 8').click();
    await vi.advanceTimersByTimeAsync(1000);
    button('Pixel 8').click();
    await bridge.answer('stop_listening', 'Stopped listening.');
    expect(durations()).toEqual([1]);
  });

  it('Stop success reports the duration, then clears the mark', async () => {
    await mountWith([phone]);
    button('Pixel 8').click();
    await vi.advanceTimersByTimeAsync(5000);
    button('Pixel 8').click();
    expect(bridge.oldest('stop_listening').args).toEqual({});
    expect(markedNames()).toEqual(['Pixel 8']);
    await bridge.answer('stop_listening', 'Stopped listening.');
    expect(durations()).toEqual([5]);
    expect(markedNames()).toEqual([]);
    expect(button('Pixel 8').textContent).toBe('Listen');
  });

  it('Stop failure keeps the mark and start time; the next click stops again', async () => {
    await mountWith([phone]);
    button('Pixel 8').click();
    await vi.advanceTimersByTimeAsync(1000);
    button('Pixel 8').click();
    await bridge.fail('stop_listening', 'boom');
    expect(errorSpy).toHaveBeenCalledWith('boom');
    expect(markedNames()).toEqual(['Pixel 8']);
    expect(durations()).toEqual([]);
    expect(alertSpy).not.toHaveBeenCalled();

    await vi.advanceTimersByTimeAsync(1000);
    button('Pixel 8').click();
    expect(bridge.named('stop_listening')).toHaveLength(2);
    expect(bridge.named('listen_to_device')).toHaveLength(1);
    await bridge.answer('stop_listening', 'Stopped listening.');
    expect(durations()).toEqual([2]);
    expect(markedNames()).toEqual([]);
  });

  it('a second Stop click while the first is pending calls stop_listening again', async () => {
    await mountWith([phone]);
    button('Pixel 8').click();
    button('Pixel 8').click();
    button('Pixel 8').click();
    expect(bridge.pending('stop_listening')).toHaveLength(2);
    await bridge.answer('stop_listening', 'Stopped listening.');
    await bridge.answer('stop_listening', 'No active connection to stop.');
    expect(durations()).toEqual([0]);
    expect(markedNames()).toEqual([]);
  });

  it('switching reports the previous duration before calling listen, and sends no stop', async () => {
    await mountWith([phone, tablet]);
    button('Pixel 8').click();
    await bridge.answer('listen_to_device', 'Listen mode activated.');
    await vi.advanceTimersByTimeAsync(3000);
    await bridge.answer('get_connection_status', 'Active');
    events.mockClear();

    button('Tab S9').click();
    expect(durations()).toEqual([3]);
    const listenCall = bridge.invoke.mock.calls.findLastIndex(([name]) => name === 'listen_to_device');
    expect(bridge.invoke.mock.invocationCallOrder[listenCall]).toBeGreaterThan(events.mock.invocationCallOrder[0]);
    expect(bridge.oldest('listen_to_device').args).toEqual({ id: 'dev-tablet' });
    expect(bridge.named('stop_listening')).toHaveLength(0);
    expect(markedNames()).toEqual(['Tab S9']);

    await vi.advanceTimersByTimeAsync(2000);
    button('Tab S9').click();
    await bridge.answer('stop_listening', 'Stopped listening.');
    expect(durations()).toEqual([3, 2]);
  });

  it.each([
    [490, 0],
    [499, 0],
    [500, 1],
    [1499, 1],
    [2500, 3],
  ])('a listening of %i ms is reported as %i s', async (ms, seconds) => {
    await mountWith([phone]);
    button('Pixel 8').click();
    await vi.advanceTimersByTimeAsync(ms);
    button('Pixel 8').click();
    await bridge.answer('stop_listening', 'Stopped listening.');
    expect(events).toHaveBeenLastCalledWith({ category: 'Feature Usage', action: 'Listening Duration', value: seconds });
  });
});

describe('status poll', () => {
  it('asks every 2000 ms, also with nothing listening, and a true answer marks nothing', async () => {
    await mountWith([phone]);
    await vi.advanceTimersByTimeAsync(STATUS_POLL_MS - 1);
    expect(bridge.named('get_connection_status')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(bridge.oldest('get_connection_status').args).toEqual({});
    await bridge.answer('get_connection_status', 'Active');
    expect(markedNames()).toEqual([]);
    // Polls do not wait for one another.
    await vi.advanceTimersByTimeAsync(3 * STATUS_POLL_MS);
    expect(bridge.named('get_connection_status')).toHaveLength(4);
    expect(bridge.pending('get_connection_status')).toHaveLength(3);
  });

  it('a null answer clears the mark and reports the duration', async () => {
    await mountWith([phone]);
    button('Pixel 8').click();
    await bridge.answer('listen_to_device', 'Listen mode activated.');
    await vi.advanceTimersByTimeAsync(STATUS_POLL_MS);
    await bridge.answer('get_connection_status', null);
    expect(markedNames()).toEqual([]);
    expect(starts()).toEqual(['dev-phone']);
    expect(durations()).toEqual([2]);
  });

  it('a null answer with nothing listening changes nothing', async () => {
    await mountWith([phone]);
    await vi.advanceTimersByTimeAsync(STATUS_POLL_MS);
    await bridge.answer('get_connection_status', null);
    expect(events).not.toHaveBeenCalled();
    expect(markedNames()).toEqual([]);
  });

  it('a failed poll is logged and changes nothing', async () => {
    await mountWith([phone]);
    button('Pixel 8').click();
    await vi.advanceTimersByTimeAsync(STATUS_POLL_MS);
    await bridge.fail('get_connection_status', 'bus gone');
    expect(errorSpy).toHaveBeenCalledWith('bus gone');
    expect(markedNames()).toEqual(['Pixel 8']);
  });

  it('starts afresh with a full period whenever the mark changes', async () => {
    await mountWith([phone, tablet]);
    await vi.advanceTimersByTimeAsync(1500);
    button('Pixel 8').click();
    await vi.advanceTimersByTimeAsync(1999);
    expect(bridge.named('get_connection_status')).toHaveLength(0);
    button('Tab S9').click(); // another change restarts it again
    await vi.advanceTimersByTimeAsync(1999);
    expect(bridge.named('get_connection_status')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(bridge.named('get_connection_status')).toHaveLength(1);
  });
});

describe('drawing in place', () => {
  it('the Listen button keeps the focus, and a status poll rebuilds no unchanged item', async () => {
    await mountWith([phone, tablet]);
    const listen = button('Pixel 8');
    listen.focus();
    listen.click();
    expect(button('Pixel 8')).toBe(listen);
    expect(document.activeElement).toBe(listen);
    expect(listen.textContent).toBe('Stop');
    await bridge.answer('listen_to_device', 'Listen mode activated.');

    const tabletItem = item('Tab S9');
    const tabletParts = [...tabletItem.querySelectorAll('*')];
    const dot = q('.pulse-dot', item('Pixel 8'));
    await vi.advanceTimersByTimeAsync(STATUS_POLL_MS);
    await bridge.answer('get_connection_status', 'Active');
    expect(q('.pulse-dot', item('Pixel 8'))).toBe(dot); // the pulse runs on

    await vi.advanceTimersByTimeAsync(STATUS_POLL_MS);
    await bridge.answer('get_connection_status', null);
    expect(markedNames()).toEqual([]);
    expect(button('Pixel 8')).toBe(listen);
    expect(document.activeElement).toBe(listen);
    expect(item('Tab S9')).toBe(tabletItem);
    expect([...tabletItem.querySelectorAll('*')]).toEqual(tabletParts);
  });

  it('a reloaded list shows its own order and each device as it is now', async () => {
    await mountWith([phone, tablet]);
    void screen.loadDevices();
    await bridge.answer('list_bluetooth_devices', [tablet, { ...phone, connected: false }]);
    expect(items().map((el) => q('.device-name', el)!.textContent)).toEqual(['Tab S9', 'Pixel 8']);
    expect(q('.device-status', item('Pixel 8'))!.textContent).toBe('Not connected');
  });
});

// Answers that arrive after the user moved the mark elsewhere must not clear the new mark.
describe('late answers after the mark moved', () => {
  // X listened to, then Y before X's listen is answered.
  const listenToXThenY = async () => {
    await mountWith([phone, tablet]);
    button('Pixel 8').click();
    button('Tab S9').click();
  };

  it('a poll issued for X whose null arrives after switching to Y keeps Y', async () => {
    await mountWith([phone, tablet]);
    button('Pixel 8').click();
    await vi.advanceTimersByTimeAsync(STATUS_POLL_MS); // poll issued for X
    button('Tab S9').click();
    await bridge.answer('get_connection_status', null);
    expect(markedNames()).toEqual(['Tab S9']);
    expect(durations()).toEqual([2]); // only X's, at the switch

    // Y's own poll still ends Y.
    await vi.advanceTimersByTimeAsync(STATUS_POLL_MS);
    await bridge.answer('get_connection_status', null);
    expect(markedNames()).toEqual([]);
    expect(durations()).toEqual([2, 2]);
  });

  it('a poll issued with nothing marked does not clear a listening begun meanwhile', async () => {
    await mountWith([phone]);
    await vi.advanceTimersByTimeAsync(STATUS_POLL_MS);
    button('Pixel 8').click();
    await bridge.answer('get_connection_status', null);
    expect(markedNames()).toEqual(['Pixel 8']);
  });

  it('a poll issued for X does not clear X listened to again after a stop', async () => {
    await mountWith([phone]);
    button('Pixel 8').click();
    await vi.advanceTimersByTimeAsync(STATUS_POLL_MS);
    button('Pixel 8').click();
    await bridge.answer('stop_listening', 'Stopped listening.');
    button('Pixel 8').click();
    await bridge.answer('get_connection_status', null);
    expect(markedNames()).toEqual(['Pixel 8']);
    expect(durations()).toEqual([2]);
  });

  it("a late failure of X's listen keeps Y and still shows the message box", async () => {
    await listenToXThenY();
    await bridge.fail('listen_to_device', 'X failed');
    expect(markedNames()).toEqual(['Tab S9']);
    expect(alertSpy).toHaveBeenCalledExactlyOnceWith('Failed to listen: X failed');

    // Y keeps its start time: stopping it reports its duration.
    await vi.advanceTimersByTimeAsync(4000);
    button('Tab S9').click();
    await bridge.answer('stop_listening', 'Stopped listening.');
    expect(durations()).toEqual([0, 4]);
  });

  it('a failure of Y after the switch clears Y', async () => {
    await listenToXThenY();
    bridge.pending('listen_to_device')[1].reject('Y failed');
    await bridge.fail('listen_to_device', 'X failed');
    expect(markedNames()).toEqual([]);
    expect(alertSpy.mock.calls).toEqual([['Failed to listen: Y failed'], ['Failed to listen: X failed']]);
  });

  it("a late success of X's listen still reports Start Listening for X", async () => {
    await listenToXThenY();
    await bridge.answer('listen_to_device', 'Listen mode activated.');
    expect(starts()).toEqual(['dev-phone']);
    expect(markedNames()).toEqual(['Tab S9']);
  });

  it("a late success of X's stop keeps Y chosen meanwhile", async () => {
    await mountWith([phone, tablet]);
    button('Pixel 8').click();
    await vi.advanceTimersByTimeAsync(1000);
    button('Pixel 8').click(); // stop X, pending
    button('Tab S9').click();
    await bridge.answer('stop_listening', 'Stopped listening.');
    expect(markedNames()).toEqual(['Tab S9']);
    expect(durations()).toEqual([1]);
  });
});

describe('page lifecycle', () => {
  it('starts analytics on mount: one tag script, js, config and the pageview of "/"', () => {
    mount();
    const scripts = document.body.querySelectorAll('script');
    expect(scripts).toHaveLength(1);
    expect(scripts[0].src).toBe('https://tags.example/gtag/js?id=G-TEST');
    expect(window.dataLayer!.map((e) => [...(e as IArguments)][0])).toEqual(['js', 'config', 'event']);
    expect([...(window.dataLayer![2] as IArguments)]).toEqual(['event', 'page_view', { page_path: '/' }]);
  });

  it('still lists devices when analytics cannot start', async () => {
    screen = new DeviceListScreen(root, analytics, '');
    screen.mount();
    expect(errorSpy).toHaveBeenCalledWith('Analytics could not start:', expect.any(Error));
    await bridge.answer('list_bluetooth_devices', [phone]);
    button('Pixel 8').click();
    await bridge.answer('listen_to_device', 'Listen mode activated.');
    expect(markedNames()).toEqual(['Pixel 8']);
    expect(window.dataLayer).toBeUndefined();
  });

  it('cancels every right-click menu until torn down', () => {
    mount();
    const fire = () => {
      const ev = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
      document.body.dispatchEvent(ev);
      return ev.defaultPrevented;
    };
    expect(fire()).toBe(true);
    screen.unmount();
    expect(fire()).toBe(false);
  });

  it('shows an empty list when the page runs without the native bridge', async () => {
    // The page's modules as a plain browser loads them: no shell script to claim.
    vi.resetModules();
    delete window.velto;
    const { DeviceListScreen: Unbridged } = await import('../src/screen');
    const { BRIDGE_MISSING } = await import('../src/bridge');
    screen = new Unbridged(root, analytics, 'G-TEST');
    screen.mount();
    await flush();
    expect(q('.device-list')!.textContent).toBe('No devices found.');
    expect(errorSpy).toHaveBeenCalledWith('Failed to load bluetooth devices:', BRIDGE_MISSING);
  });
});

describe('what a reader is told', () => {
  const reader = (el: Element) => ({
    role: el.getAttribute('role'),
    label: el.getAttribute('aria-label'),
    pressed: el.getAttribute('aria-pressed'),
  });
  const itemsAsRead = () =>
    items().map((el) => ({ item: reader(el), button: reader(q('.listen-btn', el)!), live: q('.device-status', el)!.getAttribute('aria-live') }));

  it('the title is the page heading, Refresh a button beside it', async () => {
    await mountWith([phone]);
    const h2 = q('h2')!;
    expect(h2.getAttribute('role')).toBe('none');
    const title = h2.firstElementChild!;
    expect([title.getAttribute('role'), title.getAttribute('aria-level')]).toEqual(['heading', '1']);
    expect(refreshButton()!.getAttribute('aria-label')).toBeNull(); // its name is its title, "Refresh"
  });

  it('the list is a list of named items whose buttons name their device and mark', async () => {
    await mountWith([phone, tablet]);
    expect(q('.device-list')!.getAttribute('role')).toBe('list');
    expect(itemsAsRead()).toEqual([
      { item: { role: 'listitem', label: 'Pixel 8, Connected', pressed: null }, button: { role: null, label: 'Listen to Pixel 8', pressed: 'false' }, live: 'polite' },
      { item: { role: 'listitem', label: 'Tab S9, Not connected', pressed: null }, button: { role: null, label: 'Listen to Tab S9', pressed: 'false' }, live: 'polite' },
    ]);
    expect(q('.device-status')!.getAttribute('aria-atomic')).toBe('true');

    const status = q('.device-status', item('Pixel 8'));
    button('Pixel 8').click();
    expect(reader(item('Pixel 8')).label).toBe('Pixel 8, Listening...');
    expect(reader(button('Pixel 8'))).toEqual({ role: null, label: 'Stop listening to Pixel 8', pressed: 'true' });
    expect(reader(button('Tab S9')).pressed).toBe('false');
    // The live status line changed in place, so a reader hears it.
    expect(q('.device-status', item('Pixel 8'))).toBe(status);

    await bridge.answer('listen_to_device', 'Listen mode activated.');
    await vi.advanceTimersByTimeAsync(STATUS_POLL_MS);
    await bridge.answer('get_connection_status', null); // the poll clears the mark
    expect(reader(item('Pixel 8')).label).toBe('Pixel 8, Connected');
    expect(reader(button('Pixel 8'))).toEqual({ role: null, label: 'Listen to Pixel 8', pressed: 'false' });
    expect(q('.device-status', item('Pixel 8'))).toBe(status);
    expect(status!.textContent).toBe('Connected');
  });

  it('searching and the empty list are one status message, changed in place', async () => {
    mount();
    const list = q('.device-list')!;
    const message = list.firstElementChild!;
    expect([list.getAttribute('role'), message.getAttribute('role')]).toEqual([null, 'status']);
    await bridge.answer('list_bluetooth_devices', []);
    expect(list.firstElementChild).toBe(message);
    expect(message.textContent).toBe('No devices found.');

    refreshButton()!.click();
    expect(list.firstElementChild).toBe(message);
    expect(message.textContent).toBe('Searching for Bluetooth devices...');
    await bridge.answer('list_bluetooth_devices', [phone]);
    expect(list.getAttribute('role')).toBe('list');
    expect([...list.children].map((c) => c.className)).toEqual(['device-item']);

    refreshButton()!.click();
    expect(list.getAttribute('role')).toBeNull();
    expect([...list.children]).toEqual([message]);
  });

  it('Refresh that had the focus gets it back when the list is loaded', async () => {
    await mountWith([phone]);
    refreshButton()!.focus();
    refreshButton()!.click();
    expect(document.activeElement).toBe(document.body);
    await bridge.answer('list_bluetooth_devices', [phone]);
    expect(document.activeElement).toBe(refreshButton());

    button('Pixel 8').focus();
    void screen.loadDevices(); // a load Refresh did not start takes no focus
    await bridge.answer('list_bluetooth_devices', []);
    expect(document.activeElement).toBe(document.body);
  });

  const long = 'Phone '.repeat(2000); // 12 KB
  const rtl = 'הטלפון של דנה';
  const combining = 'Ame\u0301lie\u0308 Phone';
  it.each([
    ['markup', '<b>Bob</b> & <img src=x>', '<b>Bob</b> & <img src=x>'],
    ['right-to-left text', rtl, rtl],
    ['combining marks', combining, combining],
    ['white space as drawn', '  Pixel\n\t 8  ', 'Pixel 8'],
    ['a 12 KB name, cut to 100 characters', long, `${long.slice(0, 100).trimEnd()}…`],
  ])('a name with %s is told as shown', async (_, name, told) => {
    await mountWith([{ ...phone, name }]);
    expect(q('.device-name')!.textContent).toBe(name);
    expect(reader(items()[0]).label).toBe(`${told}, Connected`);
    expect(reader(q('.listen-btn')!).label).toBe(`Listen to ${told}`);
    expect(root.querySelector('b, img')).toBeNull();
  });

  it('devices without a name still get buttons of their own', async () => {
    await mountWith([{ ...phone, name: '' }, tablet, { ...tablet, id: 'blank', name: ' \n ' }]);
    expect(itemsAsRead().map(({ item, button }) => [item.label, button.label])).toEqual([
      ['Unnamed device 1, Connected', 'Listen to Unnamed device 1'],
      ['Tab S9, Not connected', 'Listen to Tab S9'],
      ['Unnamed device 2, Not connected', 'Listen to Unnamed device 2'],
    ]);
  });
});
