// The device list as elements: built once, then changed in place from what
// the screen (screen.ts) holds. The inline styles are the screen's own
// design; the shared looks are in style.css.

import { buttonLabel, deviceLabel, itemLabel, shownName } from './accessible-names';
import { createIcon, type IconName } from './icons';
import { Pulse } from './pulse';
import type { DeviceEntry } from './replies';
import { byUser } from './user-input';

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

// What the list shows: the devices, whether a load runs, the marked device.
export interface ScreenShows {
  readonly devices: readonly DeviceEntry[];
  readonly loading: boolean;
  readonly listeningId: string | null;
}

// What the user's clicks ask of the screen.
export interface ScreenActions {
  refresh(): void;
  toggleListening(id: string): void;
}

type Style = Partial<CSSStyleDeclaration>;
interface Props {
  className?: string;
  style?: Style;
  title?: string;
  attrs?: Record<string, string>;
  onClick?: () => void;
}

// Strings become text nodes, so device names can never turn into markup.
function h<K extends keyof HTMLElementTagNameMap>(tag: K, props: Props, ...children: (Node | string)[]): HTMLElementTagNameMap[K] {
  const el = document.createElement(tag);
  if (props.className) el.className = props.className;
  if (props.style) Object.assign(el.style, props.style);
  if (props.title) el.title = props.title;
  for (const [name, value] of Object.entries(props.attrs ?? {})) el.setAttribute(name, value);
  const onClick = props.onClick;
  if (onClick) el.addEventListener('click', (event) => byUser(event) && onClick());
  el.append(...children);
  return el;
}

const MESSAGE_STYLE: Style = { padding: '40px', textAlign: 'center', color: 'var(--browser-text-secondary)' };

// One drawn device: its elements and what they were drawn from, so a redraw
// touches only the items whose device or mark changed. The elements stay
// and only their content changes: a reader hears a status line that changes
// in place (it is a live region), not one that is replaced.
interface DrawnItem {
  el: HTMLElement;
  iconWrapper: HTMLElement;
  name: HTMLElement;
  status: HTMLElement;
  button: HTMLButtonElement;
  drawn: string;
}

export class ScreenView {
  private readonly pulse: Pulse;
  private view: { heading: HTMLElement; refresh: HTMLButtonElement; list: HTMLElement; message: HTMLElement } | undefined;
  private drawnItems = new Map<string, DrawnItem>();
  private shownMessage: 'searching' | 'empty' | null = null; // shown in place of items
  private refreshHadFocus = false;

  constructor(
    private readonly root: HTMLElement,
    private readonly actions: ScreenActions,
  ) {
    this.pulse = new Pulse(root);
  }

  // Takes the elements out of the page and stops what runs for them.
  dispose(): void {
    this.pulse.dispose();
    this.root.replaceChildren();
    this.view = undefined;
    this.drawnItems.clear();
    this.shownMessage = null;
  }

  // Updates the page in place: an element whose content did not change is
  // left alone, so a focused button keeps the focus and running animations
  // (the loader, the listening pulse) do not start over.
  draw(shows: ScreenShows): void {
    const view = (this.view ??= this.buildView());
    if (shows.loading) {
      // Hidden while it loads; the focus it had comes back with it, so that
      // a keyboard or a reader is not left at the top of the page.
      if (view.refresh.isConnected) this.refreshHadFocus = document.activeElement === view.refresh;
      view.refresh.remove();
    } else if (!view.refresh.isConnected) {
      view.heading.append(view.refresh);
      if (this.refreshHadFocus && (document.activeElement === null || document.activeElement === document.body)) view.refresh.focus();
      this.refreshHadFocus = false;
    }

    if (shows.devices.length === 0) {
      this.drawnItems.clear();
      const message = shows.loading ? 'searching' : 'empty';
      // One message element, its content changed in place, so that a reader
      // hears "No devices found." after the search (a live region announces
      // changes, not its first content).
      if (this.shownMessage !== message) fillMessage(view.message, message);
      if (view.list.firstChild !== view.message || view.list.childNodes.length !== 1) view.list.replaceChildren(view.message);
      view.list.removeAttribute('role');
      this.shownMessage = message;
    } else {
      this.shownMessage = null;
      view.message.remove();
      view.list.setAttribute('role', 'list');
      this.drawItems(view.list, shows);
    }
    this.pulse.update();
  }

  private buildView() {
    // To a reader the title alone is the heading (of the page, so level 1)
    // and Refresh a button beside it, not a part of it.
    const heading = h(
      'h2',
      { style: { display: 'flex', justifyContent: 'space-between', alignItems: 'center' }, attrs: { role: 'none' } },
      h(
        'span',
        { style: { display: 'flex', alignItems: 'center', gap: '8px' }, attrs: { role: 'heading', 'aria-level': '1' } },
        createIcon('bluetooth', { className: 'icon' }),
        ' Paired Devices',
      ),
    );
    const refresh = h(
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
        onClick: () => this.actions.refresh(),
      },
      createIcon('refresh-cw', { size: 16 }),
    );
    const list = h('div', { className: 'device-list' });
    const message = h('div', { style: MESSAGE_STYLE, attrs: { role: 'status' } });
    this.root.replaceChildren(h('main', { className: 'main-content' }, h('div', { className: 'card' }, heading, list)));
    return { heading, refresh, list, message };
  }

  // Items are keyed by device id; each is redrawn only when what it shows changed.
  private drawItems(list: HTMLElement, shows: ScreenShows): void {
    const previous = this.drawnItems;
    const next = new Map<string, DrawnItem>();
    const wanted: HTMLElement[] = [];
    let unnamed = 0;
    for (const device of shows.devices) {
      const listening = device.id === shows.listeningId;
      const label = deviceLabel(device.name, shownName(device.name) ? unnamed : ++unnamed);
      const drawn = JSON.stringify([device.name, device.type, device.connected, listening, label]);
      let entry = next.has(device.id) ? undefined : previous.get(device.id);
      if (entry === undefined) entry = this.buildItem(device);
      if (entry.drawn !== drawn) fillItem(entry, device, listening, label, drawn);
      if (!next.has(device.id)) next.set(device.id, entry);
      wanted.push(entry.el);
    }
    this.drawnItems = next;
    // Move only what is out of place: taking the focused button out of the
    // page, even to put it back, would drop its focus.
    const stale = [...list.children].filter((el) => !wanted.includes(el as HTMLElement));
    for (const el of stale) el.remove();
    wanted.forEach((el, index) => {
      if (list.children[index] !== el) list.insertBefore(el, list.children[index] ?? null);
    });
  }

  private buildItem(device: DeviceEntry): DrawnItem {
    const iconWrapper = h('div', { className: 'device-icon-wrapper' });
    const name = h('span', { className: 'device-name' });
    // Polite and whole: a changed status is read out, as one phrase.
    const status = h('span', { attrs: { 'aria-live': 'polite', 'aria-atomic': 'true' } });
    const button = h('button', { onClick: () => this.actions.toggleListening(device.id) });
    const el = h(
      'div',
      { attrs: { role: 'listitem' } },
      h('div', { className: 'device-info' }, iconWrapper, h('div', { className: 'device-details' }, name, status)),
      button,
    );
    return { el, iconWrapper, name, status, button, drawn: '' };
  }
}

function fillItem(entry: DrawnItem, device: DeviceEntry, listening: boolean, label: string, drawn: string): void {
  const statusText = listening ? 'Listening...' : device.connected ? 'Connected' : 'Not connected';
  entry.el.className = listening ? 'device-item active' : 'device-item';
  entry.el.setAttribute('aria-label', itemLabel(label, statusText));
  entry.iconWrapper.replaceChildren(createIcon(iconForType(device.type), { className: 'icon' }));
  entry.name.textContent = String(device.name);
  entry.status.className = device.connected ? 'device-status connected' : 'device-status';
  // The dot of a listening that goes on stays, so its pulse runs on.
  if (entry.status.textContent?.trim() !== statusText) entry.status.replaceChildren(listening ? listeningIndicator() : statusText);
  entry.button.className = listening ? 'listen-btn active' : 'listen-btn';
  entry.button.textContent = listening ? 'Stop' : 'Listen';
  entry.button.setAttribute('aria-label', buttonLabel(label, listening));
  entry.button.setAttribute('aria-pressed', String(listening));
  entry.drawn = drawn;
}

function listeningIndicator(): HTMLElement {
  return h(
    'span',
    { style: { color: 'var(--browser-accent-color)', display: 'flex', alignItems: 'center', gap: '4px' } },
    h('span', { className: 'pulse-dot' }),
    ' Listening...',
  );
}

function fillMessage(message: HTMLElement, which: 'searching' | 'empty'): void {
  if (which === 'empty') {
    message.replaceChildren('No devices found.');
    return;
  }
  message.replaceChildren(
    createIcon('loader-circle', {
      className: 'icon',
      style: { animation: 'spin 1s linear infinite', width: '24px', height: '24px', marginBottom: '12px' },
    }),
    h('div', {}, 'Searching for Bluetooth devices...'),
  );
}
