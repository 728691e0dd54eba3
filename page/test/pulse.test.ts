import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { PULSE_PERIOD_MS, PULSE_STEPS, Pulse, easeInOut, pulseFrame } from '../src/pulse';

const STEP_MS = PULSE_PERIOD_MS / PULSE_STEPS;

describe('pulseFrame', () => {
  it('goes from small and faint to large and full and back, eased', () => {
    expect(pulseFrame(0)).toEqual({ scale: 0.95, opacity: 0.5 });
    expect(pulseFrame(PULSE_STEPS / 2).scale).toBeCloseTo(1.15, 6);
    expect(pulseFrame(PULSE_STEPS / 2).opacity).toBeCloseTo(1, 6);
    const opacities = Array.from({ length: PULSE_STEPS + 1 }, (_, i) => pulseFrame(i).opacity);
    // Rising to the middle, falling after it, symmetric, and round again.
    for (let i = 1; i <= PULSE_STEPS / 2; i++) expect(opacities[i]).toBeGreaterThan(opacities[i - 1]);
    for (let i = 1; i < PULSE_STEPS / 2; i++) expect(opacities[PULSE_STEPS - i]).toBeCloseTo(opacities[i], 9);
    expect(pulseFrame(PULSE_STEPS)).toEqual(pulseFrame(0));
    expect(pulseFrame(-1)).toEqual(pulseFrame(PULSE_STEPS - 1));
  });

  it.each([
    [0, 0],
    [0.5, 0.5],
    [1, 1],
    [0.25, 0.1291], // CSS ease-in-out: slow at both ends
    [0.75, 0.8709],
  ])('ease-in-out at %f is %f', (x, y) => {
    expect(easeInOut(x)).toBeCloseTo(y, 3);
  });
});

describe('Pulse', () => {
  let root: HTMLElement;
  let pulse: Pulse;
  let visibility: DocumentVisibilityState;
  let reduced: { matches: boolean; listeners: (() => void)[] };

  const dot = () => root.querySelector<HTMLElement>('.pulse-dot')!;
  const addDot = () => root.insertAdjacentHTML('beforeend', '<span class="pulse-dot"></span>');
  const setVisibility = (state: DocumentVisibilityState) => {
    visibility = state;
    document.dispatchEvent(new Event('visibilitychange'));
  };
  const setReducedMotion = (matches: boolean) => {
    reduced.matches = matches;
    for (const listener of reduced.listeners) listener();
  };
  // Every style the dot was given during `ms`, one entry per attribute change
  // (the records' old values, then the last value).
  const drawingsDuring = (ms: number) => {
    const observer = new MutationObserver(() => {});
    observer.observe(dot(), { attributes: true, attributeFilter: ['style'], attributeOldValue: true });
    vi.advanceTimersByTime(ms);
    const records = observer.takeRecords();
    observer.disconnect();
    return [...records.slice(1).map((r) => r.oldValue ?? ''), ...(records.length ? [dot().getAttribute('style')] : [])];
  };

  beforeEach(() => {
    vi.useFakeTimers();
    document.body.innerHTML = '<div id="root"></div>';
    root = document.getElementById('root')!;
    visibility = 'visible';
    vi.spyOn(document, 'visibilityState', 'get').mockImplementation(() => visibility);
    reduced = { matches: false, listeners: [] };
    vi.stubGlobal('matchMedia', (query: string) => ({
      media: query,
      get matches() {
        return reduced.matches;
      },
      addEventListener: (_: string, listener: () => void) => reduced.listeners.push(listener),
      removeEventListener: (_: string, listener: () => void) => {
        reduced.listeners = reduced.listeners.filter((l) => l !== listener);
      },
    }));
    pulse = new Pulse(root);
  });

  afterEach(() => {
    pulse.dispose();
    vi.restoreAllMocks();
    vi.unstubAllGlobals();
    vi.useRealTimers();
  });

  it('runs no timer while no dot is shown, and stops when the last dot goes', () => {
    pulse.update();
    expect(pulse.running).toBe(false);
    expect(vi.getTimerCount()).toBe(0);

    addDot();
    pulse.update();
    expect(pulse.running).toBe(true);
    dot().remove();
    vi.advanceTimersByTime(STEP_MS);
    expect(pulse.running).toBe(false);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('draws the dot a few times a second, one pulse per period, every frame in turn', () => {
    addDot();
    pulse.update();
    expect(dot().style.opacity).toBe('0.500');
    const drawn = drawingsDuring(PULSE_PERIOD_MS);
    // Each step writes transform and opacity: two attribute changes.
    expect(drawn.length).toBe(PULSE_STEPS * 2);
    const frames = Array.from({ length: PULSE_STEPS }, (_, i) => pulseFrame(i + 1));
    expect(drawn.filter((_, i) => i % 2 === 1)).toEqual(
      frames.map((f) => `transform: scale(${f.scale.toFixed(3)}); opacity: ${f.opacity.toFixed(3)};`),
    );
  });

  it('stops while the page is hidden and goes on when it is shown again', () => {
    addDot();
    pulse.update();
    setVisibility('hidden');
    expect(pulse.running).toBe(false);
    expect(drawingsDuring(10 * PULSE_PERIOD_MS)).toEqual([]);

    setVisibility('visible');
    expect(pulse.running).toBe(true);
    expect(drawingsDuring(PULSE_PERIOD_MS).length).toBe(PULSE_STEPS * 2);
  });

  it('stands still at full strength when reduced motion is asked for, and moves again when it is not', () => {
    setReducedMotion(true);
    addDot();
    pulse.update();
    expect(pulse.running).toBe(false);
    expect(dot().style.cssText).toBe('transform: scale(1.000); opacity: 1.000;');
    expect(drawingsDuring(10 * PULSE_PERIOD_MS)).toEqual([]);

    setReducedMotion(false);
    expect(pulse.running).toBe(true);
    setReducedMotion(true);
    expect(pulse.running).toBe(false);
    expect(dot().style.opacity).toBe('1.000');
  });

  it('a dot drawn later joins the others on the same step', () => {
    addDot();
    pulse.update();
    vi.advanceTimersByTime(2 * STEP_MS);
    addDot();
    pulse.update();
    const [first, second] = root.querySelectorAll<HTMLElement>('.pulse-dot');
    expect(second.style.cssText).toBe(first.style.cssText);
  });

  it('leaves no listener or timer behind when disposed', () => {
    addDot();
    pulse.update();
    pulse.dispose();
    expect(vi.getTimerCount()).toBe(0);
    expect(reduced.listeners).toEqual([]);
    setVisibility('visible');
    expect(pulse.running).toBe(false);
  });
});
