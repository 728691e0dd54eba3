import { vi } from 'vitest';
import { setNativeSide } from './shell-script';

export interface PendingCall {
  name: string;
  args: Record<string, unknown>;
  resolve(value: unknown): void;
  reject(error: unknown): void;
  settled: boolean;
}

// A stand-in for the native side behind the page's transport: every call stays pending until the
// test answers it, so each test decides the order in which answers arrive.
// Like the shell it carries JSON text: `invoke` (the spy) sees the parsed
// arguments, and answers travel back as reply texts for the page to parse.
export function installFakeBridge() {
  const calls: PendingCall[] = [];
  const invoke = vi.fn((name: string, args: Record<string, unknown>) =>
    new Promise((resolve, reject) => {
      const call: PendingCall = {
        name,
        args,
        settled: false,
        resolve: (v) => ((call.settled = true), resolve(v)),
        reject: (e) => ((call.settled = true), reject(e)),
      };
      calls.push(call);
    }),
  );
  setNativeSide((name: string, args: string) =>
    invoke(name, JSON.parse(args)).then(
      (value) => JSON.stringify({ ok: true, value }),
      (error) => JSON.stringify({ ok: false, value: error }),
    ),
  );

  const oldest = (name: string): PendingCall => {
    const call = calls.find((c) => c.name === name && !c.settled);
    if (!call) throw new Error(`no pending ${name} call`);
    return call;
  };

  return {
    invoke,
    calls,
    named: (name: string) => calls.filter((c) => c.name === name),
    pending: (name: string) => calls.filter((c) => c.name === name && !c.settled),
    oldest,
    // Answers the oldest pending call of that name and lets the page react.
    async answer(name: string, value: unknown) {
      oldest(name).resolve(value);
      await flush();
    },
    async fail(name: string, error: unknown) {
      oldest(name).reject(error);
      await flush();
    },
  };
}

export type FakeBridge = ReturnType<typeof installFakeBridge>;

// Runs every queued promise callback without moving the fake clock.
export async function flush(): Promise<void> {
  await vi.advanceTimersByTimeAsync(0);
}
