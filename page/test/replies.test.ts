import { describe, expect, it } from 'vitest';
import { REPLIES, type Shape } from '../src/replies';
import nativeReplies from './native-replies.json';

// The native command router's real replies, one list of calls per command
// (the native test page.native_replies keeps this file equal to them).
interface NativeCall {
  when: string;
  args: unknown;
  ok: boolean;
  value: unknown;
}
const native: Record<string, NativeCall[]> = nativeReplies;

// Field names and JSON types, one line per place in a reply: an object
// lists its field names, so a field added, dropped or renamed shows.
function shapeLines(shape: Shape, at: string): string[] {
  if (typeof shape === 'string') return [`${at}: ${shape}`];
  if ('oneOf' in shape) return shape.oneOf.flatMap((s) => shapeLines(s, at));
  if ('listOf' in shape) return [`${at}: array`, ...shapeLines(shape.listOf, `${at}[]`)];
  const names = Object.keys(shape.fields);
  return [`${at}: object {${names.join(',')}}`, ...names.flatMap((name) => shapeLines(shape.fields[name], `${at}.${name}`))];
}

function valueLines(value: unknown, at: string): string[] {
  if (value === null) return [`${at}: null`];
  if (Array.isArray(value)) return [`${at}: array`, ...value.flatMap((v) => valueLines(v, `${at}[]`))];
  if (typeof value === 'object') {
    const names = Object.keys(value);
    const fields = value as Record<string, unknown>;
    return [`${at}: object {${names.join(',')}}`, ...names.flatMap((name) => valueLines(fields[name], `${at}.${name}`))];
  }
  return [`${at}: ${typeof value}`];
}

const sorted = (lines: string[]) => [...new Set(lines)].sort();

describe('the replies the page reads are the ones the native side gives', () => {
  it('for the same commands', () => {
    expect(Object.keys(REPLIES).sort()).toEqual(Object.keys(native).sort());
  });

  // Exactly: the page expects no field or type the native side never sends,
  // and the native side sends none the page does not expect.
  it.each(Object.keys(REPLIES) as (keyof typeof REPLIES)[])('%s: its values, field names and JSON types', (command) => {
    const calls = native[command] ?? [];
    const given = calls.filter((c) => c.ok).flatMap((c) => valueLines(c.value, command));
    expect(sorted(given)).toEqual(sorted(shapeLines(REPLIES[command], command)));
  });

  it('fails with a text', () => {
    const failures = Object.values(native)
      .flat()
      .filter((c) => !c.ok);
    expect(failures.length).toBeGreaterThan(0);
    for (const failure of failures) expect(typeof failure.value, failure.when).toBe('string');
  });
});
