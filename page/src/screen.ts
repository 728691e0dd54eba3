import { startAnalytics, type AnalyticsClient } from './analytics';
import { invoke } from './bridge';
import { listeningStep, notListening, type Listening, type ListeningEvent } from './listening';
import type { DeviceEntry, Reply } from './replies';
import { ScreenView } from './screen-view';

export const STATUS_POLL_MS = 2000;

// The screen's state and what changes it: the device list and its loading,
// the listening mark, the status poll and the analytics reports. The
// elements are ScreenView's; every change of what they show redraws it.
export class DeviceListScreen {
  private devices: DeviceEntry[] = [];
  private loading = false;
  private listening: Listening = notListening;
  private pollTimer: ReturnType<typeof setInterval> | undefined;
  private stopHeartbeat: (() => void) | undefined;
  private view: ScreenView | undefined; // while mounted

  constructor(
    private readonly root: HTMLElement,
    private readonly analytics: AnalyticsClient,
    private readonly measurementId: string,
  ) {}

  mount(): void {
    this.view = new ScreenView(this.root, {
      refresh: () => void this.loadDevices(),
      toggleListening: (id) => void this.toggleListening(id),
    });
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
    const view = this.view;
    this.view = undefined;
    document.removeEventListener('contextmenu', preventDefault);
    clearInterval(this.pollTimer);
    this.stopHeartbeat?.();
    view?.dispose();
  }

  async loadDevices(): Promise<void> {
    this.loading = true;
    this.devices = [];
    this.render();
    try {
      const list = await invoke<Reply<'list_bluetooth_devices'>>('list_bluetooth_devices', {});
      if (Array.isArray(list)) this.devices = list;
      else console.error('Failed to load bluetooth devices:', `expected a list, got ${JSON.stringify(list)}`);
    } catch (err) {
      console.error('Failed to load bluetooth devices:', err);
    }
    this.loading = false;
    this.render();
  }

  async toggleListening(id: string): Promise<void> {
    if (id === this.listening.listeningId) {
      const mark = this.listening.mark;
      try {
        await invoke<Reply<'stop_listening'>>('stop_listening', {});
      } catch (err) {
        console.error(err);
        return;
      }
      this.apply({ kind: 'stopped', mark, now: Date.now() });
      return;
    }

    this.apply({ kind: 'listen', id, now: Date.now() });
    const mark = this.listening.mark;
    try {
      await invoke<Reply<'listen_to_device'>>('listen_to_device', { id });
    } catch (err) {
      console.error(err);
      this.apply({ kind: 'listen-failed', mark });
      window.alert(`Failed to listen: ${String(err)}`);
      return;
    }
    this.analytics.event({ category: 'Feature Usage', action: 'Start Listening', label: id });
  }

  private apply(event: ListeningEvent): void {
    const before = this.listening;
    const { state, duration } = listeningStep(before, event);
    if (duration !== undefined) this.recordListeningDuration(duration);
    this.listening = state;
    if (state.mark !== before.mark) {
      this.restartPoll();
      this.render();
    }
  }

  private recordListeningDuration(seconds: number): void {
    this.analytics.event({ category: 'Feature Usage', action: 'Listening Duration', value: seconds });
  }

  private pollStatus(): void {
    const mark = this.listening.mark;
    invoke<Reply<'get_connection_status'>>('get_connection_status', {}).then(
      (status) => this.apply({ kind: 'status', active: Boolean(status), mark, now: Date.now() }),
      (err) => console.error(err),
    );
  }

  private restartPoll(): void {
    clearInterval(this.pollTimer);
    if (this.view) this.pollTimer = setInterval(() => this.pollStatus(), STATUS_POLL_MS);
  }

  private render(): void {
    this.view?.draw({ devices: this.devices, loading: this.loading, listeningId: this.listening.listeningId });
  }
}

function preventDefault(event: Event): void {
  event.preventDefault();
}
