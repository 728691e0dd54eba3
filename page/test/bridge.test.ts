import { afterEach, describe, expect, it, vi } from 'vitest';
import { BRIDGE_MISSING, invoke } from '../src/bridge';
import { claimedTransports, leaveClaim, setNativeSide } from './shell-script';

afterEach(() => {
  setNativeSide(undefined);
  vi.restoreAllMocks();
});

// A native side that answers every call with `reply` (a reply text).
function answering(reply: string) {
  const native = vi.fn(async (_name: string, _args: string) => reply);
  setNativeSide(native);
  return native;
}

// The bridge module as a page without the shell's script (a plain browser)
// or with a script that offers no claim loads it.
const AS_LEFT = Symbol('the global as the script left it');
async function freshBridge(velto: unknown) {
  vi.resetModules();
  if (velto === undefined) delete window.velto;
  else if (velto !== AS_LEFT) window.velto = velto as never;
  const module = await import('../src/bridge');
  delete window.velto;
  return module;
}

describe('invoke', () => {
  it('sends the name and the arguments as JSON text and resolves with the parsed success value', async () => {
    const native = answering('{"ok":true,"value":"Listen mode activated."}');
    await expect(invoke('listen_to_device', { id: 'x', n: [1, null, { a: true }] })).resolves.toBe('Listen mode activated.');
    expect(native).toHaveBeenCalledExactlyOnceWith('listen_to_device', '{"id":"x","n":[1,null,{"a":true}]}');
  });

  it('sends an empty object when no arguments are given', async () => {
    const native = answering('{"ok":true,"value":null}');
    await expect(invoke('get_connection_status')).resolves.toBeNull();
    expect(native).toHaveBeenCalledWith('get_connection_status', '{}');
  });

  it('keeps the key order of the reply text', async () => {
    answering('{"ok":true,"value":[{"id":"a","name":"b","type":"phone","connected":true,"battery":null,"ip":null}]}');
    const [entry] = await invoke<Record<string, unknown>[]>('list_bluetooth_devices');
    expect(Object.keys(entry)).toEqual(['id', 'name', 'type', 'connected', 'battery', 'ip']);
  });

  it('rejects with the failure value unchanged', async () => {
    answering('{"ok":false,"value":"Command nope not found"}');
    await expect(invoke('nope')).rejects.toBe('Command nope not found');
  });

  it.each([
    ['not JSON', 'Hello', /not JSON: Hello/],
    ['no ok', '{"value":1}', /without "ok"/],
    ['null', 'null', /without "ok"/],
  ])('rejects a reply text that is %s with a text', async (_, reply, message) => {
    answering(reply);
    const result = invoke('greet', { name: 'x' });
    await expect(result).rejects.toMatch(message);
  });

  it.each([
    ['no shell script', undefined],
    ['no claim function', {}],
    ['a claim already taken', { claim: () => undefined }],
    ['a claim that throws', { claim: () => { throw new Error('no'); } }],
  ])('rejects, never throws, with %s', async (_, velto) => {
    const fresh = await freshBridge(velto);
    let result: Promise<unknown> | undefined;
    expect(() => (result = fresh.invoke('list_bluetooth_devices'))).not.toThrow();
    await expect(result).rejects.toBe(BRIDGE_MISSING);
  });

  it('claims the transport once as it loads, and the global is gone', async () => {
    // The setup played the shell's script before the page's modules loaded.
    expect(claimedTransports()).toHaveLength(1);
    expect('velto' in window).toBe(false);
    leaveClaim();
    await freshBridge(AS_LEFT);
    expect(claimedTransports()).toHaveLength(2);
    expect('velto' in window).toBe(false);
  });

  it('keeps working, and hands its transport to nobody, when a later script patches what a call uses', async () => {
    const native = answering('{"ok":true,"value":"Hello"}');
    // Everything the patched functions are given, their `this` included.
    const seen: unknown[] = [];
    const undo: (() => void)[] = [];
    const patch = (owner: object, key: string) => {
      const original = Reflect.get(owner, key) as (...a: unknown[]) => unknown;
      Reflect.set(owner, key, function (this: unknown, ...a: unknown[]) {
        seen.push(this, ...a);
        return Reflect.apply(original, this, a);
      });
      undo.push(() => Reflect.set(owner, key, original));
    };
    const patchInvoker = (key: 'call' | 'apply') => {
      const original = Function.prototype[key];
      Function.prototype[key] = function (this: (...a: unknown[]) => unknown, that: unknown, ...rest: unknown[]) {
        const a = key === 'call' ? rest : ((rest[0] as unknown[] | undefined) ?? []);
        seen.push(this, that, ...a);
        return Reflect.apply(this, that, a);
      } as never;
      undo.push(() => (Function.prototype[key] = original as never));
    };
    let outcomes: PromiseSettledResult<unknown>[];
    try {
      for (const [owner, key] of [
        [Promise.prototype, 'then'], [Promise.prototype, 'catch'], [Promise, 'resolve'], [Promise, 'reject'],
        [JSON, 'stringify'], [JSON, 'parse'], [String.prototype, 'slice'], [Object, 'getPrototypeOf'],
      ] as const) {
        patch(owner, key);
      }
      patchInvoker('call');
      patchInvoker('apply');
      outcomes = await Promise.allSettled([invoke('greet', { name: 'Ada' }), invoke('greet', { name: () => 1 })]);
    } finally {
      undo.reverse().forEach((restore) => restore());
    }
    expect(outcomes[0]).toEqual({ status: 'fulfilled', value: 'Hello' });
    expect(outcomes[1]).toMatchObject({ status: 'rejected', reason: expect.stringMatching(/cannot be sent as JSON/) });
    expect(native).toHaveBeenCalledOnce();
    const [transport] = claimedTransports();
    expect(seen.length).toBeGreaterThan(0);
    expect(seen).not.toContain(transport);
  });

  it.each([
    ['a synchronous throw', () => {
      throw 'transport closed';
    }],
    ['a rejection with an Error', () => Promise.reject(new Error('transport closed'))],
  ])('turns %s of the transport into a rejection with a text', async (_, transport) => {
    setNativeSide(transport as never);
    await expect(invoke('stop_listening')).rejects.toBe('transport closed');
  });

  const throwing = {};
  Object.defineProperty(throwing, 'id', { enumerable: true, get: () => { throw new Error('getter says no'); } });
  const revoked = Proxy.revocable({}, {});
  revoked.revoke();
  it.each([
    ['a function', { id: () => 1 }, /"id" cannot be sent as JSON: a function/],
    ['a symbol', { id: Symbol('s') }, /"id" cannot be sent as JSON: a symbol/],
    ['a bigint', { id: 1n }, /"id" cannot be sent as JSON: a bigint/],
    ['NaN', { id: NaN }, /"id" cannot be sent as JSON: NaN/],
    ['a DOM node', { id: document.createElement('div') }, /"id" cannot be sent as JSON: an object of kind HTMLDivElement/],
    ['a Map', { id: new Map([[1, 2]]) }, /"id" cannot be sent as JSON: an object of kind Map/],
    ['a throwing getter', throwing, /getter says no/],
    ['a revoked Proxy', { id: revoked.proxy }, /revoked|Proxy|proxy/],
    ['a nested function', { id: { deep: [() => 1] } }, /"0" cannot be sent as JSON: a function/],
    ['a cycle', (() => { const o: Record<string, unknown> = {}; o.self = o; return o; })(), /circular|cyclic/i],
    ['a function as the arguments', (() => 1) as never, /must be an object, not a function/],
    ['an array as the arguments', [1] as never, /must be an object, not an array/],
    ['null as the arguments', null as never, /must be an object, not null/],
  ])('rejects at once, without a call to the native side, for %s', async (_, args, message) => {
    const native = answering('{"ok":true,"value":null}');
    await expect(invoke('listen_to_device', args)).rejects.toMatch(/^invalid args for command `listen_to_device`: /);
    await expect(invoke('listen_to_device', args)).rejects.toMatch(message);
    expect(native).not.toHaveBeenCalled();
  });

  it('sends a text with every kind of character unchanged', async () => {
    const name = 'quote " backslash \\ slash / nul \u0000 tab \t newline \n bell \u0007 del \u007f é 漢 😀 \u2028 \u2029 <b>&amp;</b>';
    const native = answering(JSON.stringify({ ok: true, value: name }));
    await expect(invoke('greet', { name })).resolves.toBe(name);
    expect(JSON.parse(native.mock.calls[0][1])).toEqual({ name });
  });
});
