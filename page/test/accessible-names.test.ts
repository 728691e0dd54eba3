import { describe, expect, it } from 'vitest';
import { NAME_BOUND, boundedName, deviceLabel } from '../src/accessible-names';

describe('boundedName', () => {
  const e = 'e\u0301'; // one character, two code points
  const family = '👨‍👩‍👧'; // one character, five code points
  it.each([
    ['as short as the bound', 'x'.repeat(NAME_BOUND), 'x'.repeat(NAME_BOUND)],
    ['one over', 'x'.repeat(NAME_BOUND + 1), `${'x'.repeat(NAME_BOUND)}…`],
    ['combining marks count with their base', e.repeat(NAME_BOUND), e.repeat(NAME_BOUND)],
    ['a cut keeps the marks of the last character', e.repeat(NAME_BOUND + 1), `${e.repeat(NAME_BOUND)}…`],
    ['a cut never splits a joined emoji', family.repeat(NAME_BOUND + 1), `${family.repeat(NAME_BOUND)}…`],
    ['no blank before the ellipsis', `${'x'.repeat(NAME_BOUND - 1)} yz`, `${'x'.repeat(NAME_BOUND - 1)}…`],
    ['not a text', null, ''],
  ])('%s', (_, name, told) => {
    expect(boundedName(name)).toBe(told);
  });

  it('an empty name is told by its number among the unnamed', () => {
    expect([deviceLabel('', 3), deviceLabel('Pixel', 3)]).toEqual(['Unnamed device 3', 'Pixel']);
  });
});
