// The listening dot's pulse. A CSS animation makes WebKit draw the page at
// the display's frame rate for as long as it runs, which without a GPU costs
// a whole core for hours of listening; a few steps a second from a timer
// look the same on an 8-pixel dot and cost almost nothing. The pulse stops
// while the page is hidden (the window minimised) and when the system asks
// for reduced motion, where the dot stands still at full strength.

export const PULSE_PERIOD_MS = 1500;
export const PULSE_STEPS = 6; // drawn 4 times a second
export const PULSE_SELECTOR = '.pulse-dot';
const REDUCED_MOTION = '(prefers-reduced-motion: reduce)';

export interface PulseFrame {
  scale: number;
  opacity: number;
}

// CSS's ease-in-out, cubic-bezier(0.42, 0, 0.58, 1), at progress x in [0, 1].
export function easeInOut(x: number): number {
  const bezier = (t: number, p1: number, p2: number) => 3 * (1 - t) * (1 - t) * t * p1 + 3 * (1 - t) * t * t * p2 + t * t * t;
  let lo = 0;
  let hi = 1;
  for (let i = 0; i < 40; i++) {
    const mid = (lo + hi) / 2;
    if (bezier(mid, 0.42, 0.58) < x) lo = mid;
    else hi = mid;
  }
  return bezier((lo + hi) / 2, 0, 1);
}

// The pulse at `step` of PULSE_STEPS per period: from small and faint to
// large and full and back, eased both ways.
export function pulseFrame(step: number): PulseFrame {
  const phase = (((step % PULSE_STEPS) + PULSE_STEPS) % PULSE_STEPS) / PULSE_STEPS;
  const k = easeInOut(phase < 0.5 ? phase * 2 : 2 - phase * 2);
  return { scale: 0.95 + 0.2 * k, opacity: 0.5 + 0.5 * k };
}

// Steps every pulse dot under `root` while any is there, the document is
// visible and motion is welcome. `update()` after each redraw starts or
// stops it; visibility and motion preference changes do so by themselves.
export class Pulse {
  private timer: ReturnType<typeof setInterval> | undefined;
  private step = 0;
  private readonly motion: MediaQueryList | undefined;
  private readonly onChange = () => this.update();

  constructor(private readonly root: ParentNode) {
    this.motion = typeof window.matchMedia === 'function' ? window.matchMedia(REDUCED_MOTION) : undefined;
    document.addEventListener('visibilitychange', this.onChange);
    this.motion?.addEventListener('change', this.onChange);
  }

  get running(): boolean {
    return this.timer !== undefined;
  }

  update(): void {
    const dots = this.dots();
    const still = this.motion?.matches === true;
    const wanted = dots.length > 0 && document.visibilityState !== 'hidden' && !still;
    if (!wanted) {
      this.stop();
      // Standing still: full strength, not frozen half-way.
      if (still) for (const dot of dots) this.draw(dot, { scale: 1, opacity: 1 });
      return;
    }
    // A dot drawn since the last step starts where the others are.
    for (const dot of dots) if (!dot.style.opacity) this.draw(dot, pulseFrame(this.step));
    if (this.timer === undefined) this.timer = setInterval(() => this.tick(), PULSE_PERIOD_MS / PULSE_STEPS);
  }

  dispose(): void {
    this.stop();
    document.removeEventListener('visibilitychange', this.onChange);
    this.motion?.removeEventListener('change', this.onChange);
  }

  private tick(): void {
    this.step = (this.step + 1) % PULSE_STEPS;
    const dots = this.dots();
    if (dots.length === 0) return this.stop();
    const frame = pulseFrame(this.step);
    for (const dot of dots) this.draw(dot, frame);
  }

  private stop(): void {
    clearInterval(this.timer);
    this.timer = undefined;
  }

  private dots(): HTMLElement[] {
    return [...this.root.querySelectorAll<HTMLElement>(PULSE_SELECTOR)];
  }

  private draw(dot: HTMLElement, frame: PulseFrame): void {
    dot.style.transform = `scale(${frame.scale.toFixed(3)})`;
    dot.style.opacity = frame.opacity.toFixed(3);
  }
}
