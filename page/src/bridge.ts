// The page's only way to the native side. The shell injects `window.velto`
// before this script runs: a transport that carries JSON text both ways.
// `invoke` writes the arguments as JSON text and parses the reply text, so a
// reply arrives exactly as the native side wrote it (key order included);
// it resolves with a command's success value and rejects with its failure
// value (a text for every native failure).

export type CommandArgs = Record<string, unknown>;

// What the shell provides: `args` is the argument object as JSON text; the
// promise resolves with the reply text {"ok":…,"value":…} or rejects with a
// text when the call could not be made.
export interface NativeBridge {
  invoke(name: string, args: string): Promise<string>;
}

declare global {
  interface Window {
    velto?: NativeBridge;
  }
}

export const BRIDGE_MISSING = 'The native bridge is missing (window.velto.invoke): the page must run inside the velto app.';

function describe(value: unknown): string {
  if (typeof value === 'function') return 'a function';
  if (typeof value === 'symbol') return 'a symbol';
  if (typeof value === 'bigint') return 'a bigint';
  if (typeof value === 'number') return String(value);
  const name = Object.prototype.toString.call(value).slice(8, -1);
  return `an object of kind ${name}`;
}

function isPlainData(value: object): boolean {
  if (Array.isArray(value)) return true;
  const proto: unknown = Object.getPrototypeOf(value);
  return proto === Object.prototype || proto === null;
}

// JSON text of the arguments, refusing what JSON would silently drop or
// change (functions, symbols, DOM nodes, maps, non-finite numbers, …).
export function argumentsJson(args: unknown): string {
  if (typeof args !== 'object' || args === null || Array.isArray(args)) {
    throw new Error(`the arguments must be an object, not ${args === null ? 'null' : Array.isArray(args) ? 'an array' : describe(args)}`);
  }
  return JSON.stringify(args, function (this: unknown, key: string, value: unknown) {
    const where = key === '' ? 'the arguments' : `"${key}"`;
    if (typeof value === 'function' || typeof value === 'symbol' || typeof value === 'bigint') {
      throw new Error(`${where} cannot be sent as JSON: ${describe(value)}`);
    }
    if (typeof value === 'number' && !Number.isFinite(value)) {
      throw new Error(`${where} cannot be sent as JSON: ${describe(value)}`);
    }
    if (typeof value === 'object' && value !== null && !isPlainData(value)) {
      throw new Error(`${where} cannot be sent as JSON: ${describe(value)}`);
    }
    return value;
  });
}

function text(err: unknown): string {
  if (err instanceof Error) return err.message;
  return typeof err === 'string' ? err : String(err);
}

function settle(replyText: string): unknown {
  let reply: { ok?: unknown; value?: unknown };
  try {
    reply = JSON.parse(replyText);
  } catch {
    throw `the native side sent a reply that is not JSON: ${String(replyText).slice(0, 200)}`;
  }
  if (typeof reply !== 'object' || reply === null || typeof reply.ok !== 'boolean') {
    throw `the native side sent a reply without "ok": ${String(replyText).slice(0, 200)}`;
  }
  if (!reply.ok) throw reply.value;
  return reply.value;
}

// Every call settles: a call that cannot be sent rejects at once.
export function invoke<T = unknown>(name: string, args: CommandArgs = {}): Promise<T> {
  const bridge = window.velto;
  if (!bridge || typeof bridge.invoke !== 'function') {
    return Promise.reject(BRIDGE_MISSING);
  }
  let argsText: string;
  try {
    argsText = argumentsJson(args);
  } catch (err) {
    return Promise.reject(`invalid args for command \`${name}\`: ${text(err)}`);
  }
  try {
    return Promise.resolve(bridge.invoke(String(name), argsText)).then(settle, (err) => Promise.reject(text(err))) as Promise<T>;
  } catch (err) {
    // A synchronous throw still reaches the caller as a rejection.
    return Promise.reject(text(err));
  }
}
