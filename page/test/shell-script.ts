// Plays the shell's document-start script for the page tests: before any page
// module is loaded it leaves `window.velto = { claim }` in the document, as
// the shell does, and the transport the page claims hands every call to the
// native side the test has put in place (`setNativeSide`).
import type { Transport } from '../src/bridge';

let native: Transport | undefined;
const claimed: Transport[] = [];

export function setNativeSide(side: Transport | undefined): void {
  native = side;
}

// Every transport a claim has handed out, so a test can look for it where
// it must never show up.
export function claimedTransports(): readonly Transport[] {
  return claimed;
}

export function leaveClaim(): void {
  let taken = false;
  Object.defineProperty(window, 'velto', {
    configurable: true,
    enumerable: false,
    value: Object.freeze({
      claim() {
        if (taken) return undefined;
        taken = true;
        delete window.velto;
        const transport: Transport = (name, args) =>
          native ? native(name, args) : Promise.reject('this test has no native side');
        claimed.push(transport);
        return transport;
      },
    }),
  });
}

// The build tests run without a document.
if (typeof window !== 'undefined') {
  leaveClaim();
  // happy-dom has no trusted events: the tests' clicks stand for the user's.
  Object.defineProperty(Event.prototype, 'isTrusted', { configurable: true, get: () => true });
}
