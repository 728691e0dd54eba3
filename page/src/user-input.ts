// Whether an event comes from the user (the browser's own input), not from a
// script's click() or dispatchEvent. Every script of the document can click
// the page's buttons, the analytics tag too; only the user's clicks may
// start a command.

// The browser's own reading of the event's flag, taken before any other
// script runs; on anything that is no genuine event it throws.
const probe = new Event('probe');
const trustedFlag =
  Object.getOwnPropertyDescriptor(probe, 'isTrusted')?.get ?? Object.getOwnPropertyDescriptor(Event.prototype, 'isTrusted')?.get;
const { apply } = Reflect;

export function byUser(event: unknown): boolean {
  if (trustedFlag === undefined) return false;
  try {
    return apply(trustedFlag, event, []) === true;
  } catch {
    return false;
  }
}
