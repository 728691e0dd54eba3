// Line icons drawn inline so they take the text colour of their container.

const SVG_NS = 'http://www.w3.org/2000/svg';

type Shape = [tag: 'path' | 'rect' | 'circle' | 'line', attrs: Record<string, string | number>];

const p = (d: string): Shape => ['path', { d }];

const ICONS = {
  bluetooth: [p('m7 7 10 10-5 5V2l5 5L7 17')],
  laptop: [
    p('M18 5a2 2 0 0 1 2 2v8.526a2 2 0 0 0 .212.897l1.068 2.127a1 1 0 0 1-.9 1.45H3.62a1 1 0 0 1-.9-1.45l1.068-2.127A2 2 0 0 0 4 15.526V7a2 2 0 0 1 2-2z'),
    p('M20.054 15.987H3.946'),
  ],
  'loader-circle': [p('M21 12a9 9 0 1 1-6.219-8.56')],
  'refresh-cw': [
    p('M3 12a9 9 0 0 1 9-9 9.75 9.75 0 0 1 6.74 2.74L21 8'),
    p('M21 3v5h-5'),
    p('M21 12a9 9 0 0 1-9 9 9.75 9.75 0 0 1-6.74-2.74L3 16'),
    p('M8 16H3v5'),
  ],
  smartphone: [['rect', { x: 5, y: 2, width: 14, height: 20, rx: 2, ry: 2 }], p('M12 18h.01')],
  speaker: [
    ['rect', { x: 4, y: 2, width: 16, height: 20, rx: 2 }],
    p('M12 6h.01'),
    ['circle', { cx: 12, cy: 14, r: 4 }],
    p('M12 14h.01'),
  ],
  tablet: [
    ['rect', { x: 4, y: 2, width: 16, height: 20, rx: 2, ry: 2 }],
    ['line', { x1: 12, x2: 12.01, y1: 18, y2: 18 }],
  ],
  tv: [p('m17 2-5 5-5-5'), ['rect', { x: 2, y: 7, width: 20, height: 15, rx: 2 }]],
} satisfies Record<string, Shape[]>;

export type IconName = keyof typeof ICONS;

export interface IconOptions {
  size?: number;
  className?: string;
  style?: Partial<CSSStyleDeclaration>;
}

export function createIcon(name: IconName, { size = 24, className, style }: IconOptions = {}): SVGSVGElement {
  const svg = document.createElementNS(SVG_NS, 'svg');
  const attrs: Record<string, string | number> = {
    width: size,
    height: size,
    viewBox: '0 0 24 24',
    fill: 'none',
    stroke: 'currentColor',
    'stroke-width': 2,
    'stroke-linecap': 'round',
    'stroke-linejoin': 'round',
    'aria-hidden': 'true',
  };
  for (const [key, value] of Object.entries(attrs)) svg.setAttribute(key, String(value));
  if (className) svg.setAttribute('class', className);
  if (style) Object.assign(svg.style, style);
  for (const [tag, shapeAttrs] of ICONS[name] as Shape[]) {
    const shape = document.createElementNS(SVG_NS, tag);
    for (const [key, value] of Object.entries(shapeAttrs)) shape.setAttribute(key, String(value));
    svg.append(shape);
  }
  return svg;
}
