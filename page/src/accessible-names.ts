// What a screen reader is told of a device. Names are plain text, as the
// page shows them (white space collapsed, as the page draws it), cut to a
// bound so a device that calls itself ten kilobytes long is not read out in
// every name; the cut never splits a character with its combining marks.

export const NAME_BOUND = 100; // user-perceived characters

const segmenter = new Intl.Segmenter(undefined, { granularity: 'grapheme' });

export function shownName(name: unknown): string {
  return String(name ?? '').replace(/\s+/g, ' ').trim();
}

export function boundedName(name: unknown): string {
  const text = shownName(name);
  // Only a text longer than the bound in code units can be longer in characters.
  if (text.length <= NAME_BOUND) return text;
  const graphemes = [...segmenter.segment(text)];
  if (graphemes.length <= NAME_BOUND) return text;
  return `${graphemes
    .slice(0, NAME_BOUND)
    .map((g) => g.segment)
    .join('')
    .trimEnd()}…`;
}

// Who a device is to a reader: its name, or for a device without one a
// number among the unnamed (`unnamedIndex`, from 1), so each still gets
// buttons of its own.
export function deviceLabel(name: unknown, unnamedIndex: number): string {
  return boundedName(name) || `Unnamed device ${unnamedIndex}`;
}

export function itemLabel(device: string, status: string): string {
  return `${device}, ${status}`;
}

export function buttonLabel(device: string, listening: boolean): string {
  return listening ? `Stop listening to ${device}` : `Listen to ${device}`;
}
