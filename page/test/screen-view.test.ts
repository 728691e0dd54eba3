import { describe, expect, it } from 'vitest';
import { iconForType } from '../src/screen-view';

describe('iconForType', () => {
  it.each([
    ['phone', 'smartphone'],
    ['Phone', 'smartphone'],
    ['tablet', 'tablet'],
    ['TABLET', 'tablet'],
    ['computer', 'laptop'],
    ['tv', 'tv'],
    ['TV', 'tv'],
    ['Speaker', 'speaker'],
    ['', 'bluetooth'],
    [' phone', 'bluetooth'],
    ['watch', 'bluetooth'],
    ['constructor', 'bluetooth'],
    ['__proto__', 'bluetooth'],
  ])('%j → %s', (type, icon) => {
    expect(iconForType(type)).toBe(icon);
  });
});
