import { startAnalytics, type AnalyticsClient } from './analytics';
import { invoke } from './bridge';
import { createIcon, type IconName } from './icons';

export interface DeviceEntry {
  id: string;
  name: string;
  type: string;
  connected: boolean;
  battery?: unknown;
  ip?: unknown;
}

export const STATUS_POLL_MS = 2000;

const ICON_FOR_TYPE: Record<string, IconName> = {
  phone: 'smartphone',
  tablet: 'tablet',
  computer: 'laptop',
  tv: 'tv',
  speaker: 'speaker',
};

export function iconForType(type: string): IconName {
  const key = String(type).toLowerCase();
  return Object.hasOwn(ICON_FOR_TYPE, key) ? ICON_FOR_TYPE[key] : 'bluetooth';
}

type Style = Partial<CSSStyleDeclaration>;
interface Props {
  className?: string;
  style?: Style;
  title?: string;
  onClick?: () => void;
}

// Strings become text nodes, so device names can never turn into markup.
function h<K extends keyof HTMLElementTagNameMap>(tag: K, props: Props, ...children: (Node | string)[]): HTMLElementTagNameMap[K] {
  const el = document.createElement(tag);
  if (props.className) el.className = props.className;
  if (props.style) Object.assign(el.style, props.style);
  if (props.title) el.title = props.title;
  if (props.onClick) el.addEventListener('click', props.onClick);
  el.append(...children);
  return el;
}

const MESSAGE_STYLE: Style = { padding: '40px', textAlign: 'center', color: 'var(--browser-text-secondary)' };

export class DeviceListScreen {
  private devices: DeviceEntry[] = [];
  private loading = false;
  private listeningId: string | null = null;
  private listeningSince: number | null = null;
  // Bumped on every change of listeningId: a late answer acts only if the
  // mark it was issued for is still the one shown.
  private markGeneration = 0;
  private pollTimer: ReturnType<typeof setInterval> | undefined;
  private stopHeartbeat: (() => void) | undefined;
  private mounted = false;

  constructor(
    private readonly root: HTMLElement,
    private readonly analytics: AnalyticsClient,
    private readonly measurementId: string,
  ) {}

  mount(): void {
    this.mounted = true;
    try {
      this.stopHeartbeat = startAnalytics(this.analytics, this.measurementId, window.location.pathname);
    } catch (err) {
      // Reports are optional; the device list must work without them.
      console.error('Analytics could not start:', err);
    }
    void this.loadDevices();
    document.addEventListener('contextmenu', preventDefault);
    this.restartPoll();
  }

  unmount(): void {
    this.mounted = false;
    document.removeEventListener('contextmenu', preventDefault);
    clearInterval(this.pollTimer);
    this.stopHeartbeat?.();
    this.root.replaceChildren();
  }

  async loadDevices(): Promise<void> {
    this.loading = true;
    this.devices = [];
    this.render();
    try {
      const list = await invoke<DeviceEntry[]>('list_bluetooth_devices', {});
      if (Array.isArray(list)) this.devices = list;
      else console.error('Failed to load bluetooth devices:', `expected a list, got ${JSON.stringify(list)}`);
    } catch (err) {
      console.error('Failed to load bluetooth devices:', err);
    }
    this.loading = false;
    this.render();
  }

  async toggleListening(id: string): Promise<void> {
    if (id === this.listeningId) {
      const generation = this.markGeneration;
      try {
        await invoke('stop_listening', {});
      } catch (err) {
        console.error(err);
        return;
      }
      // Another device was chosen (or the poll ended this one) meanwhile: that mark is not ours to clear.
      if (generation !== this.markGeneration) return;
      this.recordListeningDuration();
      this.setListeningId(null);
      return;
    }

    // Switching: the native side replaces the old connection itself, so no stop_listening here.
    if (this.listeningId !== null) this.recordListeningDuration();
    this.listeningSince = Date.now();
    this.setListeningId(id);
    const generation = this.markGeneration;
    try {
      await invoke('listen_to_device', { id });
    } catch (err) {
      console.error(err);
      if (generation === this.markGeneration) {
        this.listeningSince = null;
        this.setListeningId(null);
      }
      window.alert(`Failed to listen: ${String(err)}`);
      return;
    }
    this.analytics.event({ category: 'Feature Usage', action: 'Start Listening', label: id });
  }

  recordListeningDuration(): void {
    if (this.listeningSince === null) return;
    // Math.round rounds halves upward; a clock stepped back reports 0, not a negative time.
    const seconds = Math.max(0, Math.round((Date.now() - this.listeningSince) / 1000));
    this.analytics.event({ category: 'Feature Usage', action: 'Listening Duration', value: seconds });
    this.listeningSince = null;
  }

  private pollStatus(): void {
    const issuedFor = this.listeningId;
    const generation = this.markGeneration;
    invoke('get_connection_status', {}).then(
      (status) => {
        if (!status && issuedFor !== null && generation === this.markGeneration) {
          this.recordListeningDuration();
          this.setListeningId(null);
        }
      },
      (err) => console.error(err),
    );
  }

  private restartPoll(): void {
    clearInterval(this.pollTimer);
    if (this.mounted) this.pollTimer = setInterval(() => this.pollStatus(), STATUS_POLL_MS);
  }

  private setListeningId(id: string | null): void {
    if (id === this.listeningId) return;
    this.listeningId = id;
    this.markGeneration++;
    this.restartPoll();
    this.render();
  }

  private render(): void {
    if (!this.mounted) return;
    const heading = h(
      'h2',
      { style: { display: 'flex', justifyContent: 'space-between', alignItems: 'center' } },
      h('span', { style: { display: 'flex', alignItems: 'center', gap: '8px' } }, createIcon('bluetooth', { className: 'icon' }), ' Paired Devices'),
    );
    if (!this.loading) {
      heading.append(
        h(
          'button',
          {
            title: 'Refresh',
            style: {
              background: 'transparent',
              border: 'none',
              color: 'var(--browser-accent-color)',
              cursor: 'pointer',
              padding: '4px',
              display: 'flex',
              alignItems: 'center',
            },
            onClick: () => void this.loadDevices(),
          },
          createIcon('refresh-cw', { size: 16 }),
        ),
      );
    }
    const list = h('div', { className: 'device-list' }, ...this.renderListContent());
    this.root.replaceChildren(h('main', { className: 'main-content' }, h('div', { className: 'card' }, heading, list)));
  }

  private renderListContent(): Node[] {
    if (this.loading && this.devices.length === 0) {
      return [
        h(
          'div',
          { style: MESSAGE_STYLE },
          createIcon('loader-circle', {
            className: 'icon',
            style: { animation: 'spin 1s linear infinite', width: '24px', height: '24px', marginBottom: '12px' },
          }),
          h('div', {}, 'Searching for Bluetooth devices...'),
        ),
      ];
    }
    if (this.devices.length === 0) return [h('div', { style: MESSAGE_STYLE }, 'No devices found.')];
    return this.devices.map((device) => this.renderDevice(device));
  }

  private renderDevice(device: DeviceEntry): HTMLElement {
    const listening = device.id === this.listeningId;
    const statusClass = device.connected ? 'device-status connected' : 'device-status';
    const status = listening
      ? h(
          'span',
          { style: { color: 'var(--browser-accent-color)', display: 'flex', alignItems: 'center', gap: '4px' } },
          h('span', { className: 'pulse-dot' }),
          ' Listening...',
        )
      : device.connected
        ? 'Connected'
        : 'Not connected';
    return h(
      'div',
      { className: listening ? 'device-item active' : 'device-item' },
      h(
        'div',
        { className: 'device-info' },
        h('div', { className: 'device-icon-wrapper' }, createIcon(iconForType(device.type), { className: 'icon' })),
        h(
          'div',
          { className: 'device-details' },
          h('span', { className: 'device-name' }, String(device.name)),
          h('span', { className: statusClass }, status),
        ),
      ),
      h(
        'button',
        { className: listening ? 'listen-btn active' : 'listen-btn', onClick: () => void this.toggleListening(device.id) },
        listening ? 'Stop' : 'Listen',
      ),
    );
  }
}

function preventDefault(event: Event): void {
  event.preventDefault();
}
