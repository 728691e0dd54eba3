// The page's only way to the native side. At document start the shell leaves
// `window.velto = { claim }` in the document; this module claims it while it
// is evaluated, before any other script of the document runs (the bundle
// evaluates it first, and every other script is added by the page later),
// and the claim removes the global. What it returns is kept in this module
// alone and called directly, never through a lookup that a later script
// could change, so no other script of the document (the analytics tag
// above all) gets a way to the commands. `invoke` writes the arguments as
// JSON text and parses the reply text, so a reply arrives exactly as the
// native side wrote it (key order included); it resolves with a command's
// success value and rejects with its failure value (a text for every native
// failure).

export type CommandArgs = Record<string, unknown>;

// What the claim returns: `args` is the argument object as JSON text; the
// promise resolves with the reply text {"ok":…,"value":…} or rejects with a
// text when the call could not be made.
export type Transport = (name: string, args: string) => Promise<string>;

declare global {
  interface Window {
    velto?: { claim?: () => Transport | undefined };
  }
}

export const BRIDGE_MISSING = 'The native bridge is missing: the page must run inside the velto app.';

// Taken while no other script exists yet; a script that replaces them later
// changes nothing here.
const { stringify, parse } = JSON;
const NativePromise = Promise;
const then = Promise.prototype.then;
const { apply } = Reflect;
const NativeString = String;
const rejected = <T>(reason: unknown) => new NativePromise<T>((_resolve, reject) => reject(reason));

function claimTransport(): Transport | undefined {
  try {
    const claim = window.velto?.claim;
    const transport = typeof claim === 'function' ? claim() : undefined;
    return typeof transport === 'function' ? transport : undefined;
  } catch {
    return undefined;
  }
}

const transport = claimTransport();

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
  return stringify(args, function (this: unknown, key: string, value: unknown) {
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
    reply = parse(replyText);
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
  if (transport === undefined) return rejected(BRIDGE_MISSING);
  let argsText: string;
  try {
    argsText = argumentsJson(args);
  } catch (err) {
    return rejected(`invalid args for command \`${name}\`: ${text(err)}`);
  }
  return new NativePromise<T>((resolve, reject) => {
    try {
      const sent = transport(NativeString(name), argsText);
      apply(then, sent, [
        (reply: string) => {
          try {
            resolve(settle(reply) as T);
          } catch (failure) {
            reject(failure);
          }
        },
        (err: unknown) => reject(text(err)),
      ]);
    } catch (err) {
      // A synchronous throw still reaches the caller as a rejection.
      reject(text(err));
    }
  });
}
