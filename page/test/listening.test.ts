import { describe, expect, it } from 'vitest';
import { listeningStep, notListening, type Listening, type ListeningEvent } from '../src/listening';

const at = (listeningId: string | null, listeningSince: number | null, mark: number): Listening => ({ listeningId, listeningSince, mark });

// Runs the events in order and keeps the durations reported on the way.
function run(events: ListeningEvent[], from: Listening = notListening) {
  let state = from;
  const durations: number[] = [];
  for (const event of events) {
    const step = listeningStep(state, event);
    state = step.state;
    if (step.duration !== undefined) durations.push(step.duration);
  }
  return { state, durations };
}

describe('listeningStep', () => {
  it.each<[string, ListeningEvent[], Listening, number[]]>([
    ['listen marks the device and notes the time', [{ kind: 'listen', id: 'x', now: 1000 }], at('x', 1000, 1), []],
    [
      'switching reports the previous listening and marks the new one',
      [
        { kind: 'listen', id: 'x', now: 1000 },
        { kind: 'listen', id: 'y', now: 4400 },
      ],
      at('y', 4400, 2),
      [3],
    ],
    [
      'a stop answered for the current mark ends the listening',
      [
        { kind: 'listen', id: 'x', now: 0 },
        { kind: 'stopped', mark: 1, now: 2500 },
      ],
      at(null, null, 2),
      [3],
    ],
    [
      'a stop answered after a switch keeps the new device',
      [
        { kind: 'listen', id: 'x', now: 0 },
        { kind: 'listen', id: 'y', now: 1000 },
        { kind: 'stopped', mark: 1, now: 2000 },
      ],
      at('y', 1000, 2),
      [1],
    ],
    [
      'a failed listen for the current mark clears it without a report',
      [
        { kind: 'listen', id: 'x', now: 0 },
        { kind: 'listen-failed', mark: 1 },
      ],
      at(null, null, 2),
      [],
    ],
    [
      'a late failure of the previous device keeps the new one',
      [
        { kind: 'listen', id: 'x', now: 0 },
        { kind: 'listen', id: 'y', now: 0 },
        { kind: 'listen-failed', mark: 1 },
      ],
      at('y', 0, 2),
      [0],
    ],
    [
      'an inactive status for the current mark ends the listening',
      [
        { kind: 'listen', id: 'x', now: 0 },
        { kind: 'status', active: false, mark: 1, now: 2000 },
      ],
      at(null, null, 2),
      [2],
    ],
    [
      'an active status changes nothing',
      [
        { kind: 'listen', id: 'x', now: 0 },
        { kind: 'status', active: true, mark: 1, now: 2000 },
      ],
      at('x', 0, 1),
      [],
    ],
    ['an inactive status with nothing marked changes nothing', [{ kind: 'status', active: false, mark: 0, now: 9 }], notListening, []],
    [
      'a status issued with nothing marked leaves a listening begun meanwhile',
      [
        { kind: 'listen', id: 'x', now: 0 },
        { kind: 'status', active: false, mark: 0, now: 2000 },
      ],
      at('x', 0, 1),
      [],
    ],
    [
      'a status issued before a stop and a new listen leaves the new listening',
      [
        { kind: 'listen', id: 'x', now: 0 },
        { kind: 'stopped', mark: 1, now: 2000 },
        { kind: 'listen', id: 'x', now: 2000 },
        { kind: 'status', active: false, mark: 1, now: 2100 },
      ],
      at('x', 2000, 3),
      [2],
    ],
    [
      'a second stop answer after the first ended the listening changes nothing',
      [
        { kind: 'listen', id: 'x', now: 0 },
        { kind: 'stopped', mark: 1, now: 0 },
        { kind: 'stopped', mark: 1, now: 500 },
      ],
      at(null, null, 2),
      [0],
    ],
  ])('%s', (_, events, state, durations) => {
    expect(run(events)).toEqual({ state, durations });
  });

  it.each([
    [490, 0],
    [500, 1],
    [1499, 1],
    [2500, 3],
    [-5000, 0], // a clock stepped back
  ])('a listening of %i ms is reported as %i s', (ms, seconds) => {
    expect(run([{ kind: 'listen', id: 'x', now: 10_000 }, { kind: 'stopped', mark: 1, now: 10_000 + ms }]).durations).toEqual([seconds]);
  });
});
