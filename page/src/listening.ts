// The listening mark: which device the page shows as listening, since when,
// and which late answers may still change it. No DOM here; the screen feeds
// events in and draws the state that comes out.

export interface Listening {
  readonly listeningId: string | null; // the device marked as listening
  readonly listeningSince: number | null; // when the mark was set (ms since the epoch)
  readonly mark: number; // counts the changes of listeningId
}

export const notListening: Listening = { listeningId: null, listeningSince: null, mark: 0 };

export type ListeningEvent =
  // The user chose a device that is not the marked one.
  | { kind: 'listen'; id: string; now: number }
  // Answers to calls made while `mark` was the current mark.
  | { kind: 'listen-failed'; mark: number }
  | { kind: 'stopped'; mark: number; now: number }
  | { kind: 'status'; active: boolean; mark: number; now: number };

export interface ListeningStep {
  state: Listening;
  duration?: number; // seconds listened, to report, when a listening ended
}

// Math.round rounds halves upward; a clock stepped back reports 0, not a negative time.
function secondsSince(since: number, now: number): number {
  return Math.max(0, Math.round((now - since) / 1000));
}

function ended(state: Listening, now: number): ListeningStep {
  const next = { listeningId: null, listeningSince: null, mark: state.mark + 1 };
  return state.listeningSince === null ? { state: next } : { state: next, duration: secondsSince(state.listeningSince, now) };
}

export function listeningStep(state: Listening, event: ListeningEvent): ListeningStep {
  switch (event.kind) {
    case 'listen': {
      // Switching ends the previous listening; the native side replaces its connection itself.
      const next = { listeningId: event.id, listeningSince: event.now, mark: state.mark + 1 };
      return state.listeningId !== null && state.listeningSince !== null
        ? { state: next, duration: secondsSince(state.listeningSince, event.now) }
        : { state: next };
    }
    // A late answer acts only on the mark it was issued for: meanwhile the
    // user may have chosen another device, or stopped and listened again,
    // and the answer says nothing about that newer listening.
    case 'listen-failed':
      return event.mark === state.mark ? { state: { listeningId: null, listeningSince: null, mark: state.mark + 1 } } : { state };
    case 'stopped':
      return event.mark === state.mark && state.listeningId !== null ? ended(state, event.now) : { state };
    case 'status':
      return !event.active && event.mark === state.mark && state.listeningId !== null ? ended(state, event.now) : { state };
  }
}
