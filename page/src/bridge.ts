// The page's only way to the native side. The shell injects `window.velto`
// before this script runs; its `invoke` resolves with a command's success
// value and rejects with its failure value (a text for every native failure).

export type CommandArgs = Record<string, unknown>;

export interface NativeBridge {
  invoke(name: string, args: CommandArgs): Promise<unknown>;
}

declare global {
  interface Window {
    velto?: NativeBridge;
  }
}

export const BRIDGE_MISSING = 'The native bridge is missing (window.velto.invoke): the page must run inside the velto app.';

export function invoke<T = unknown>(name: string, args: CommandArgs = {}): Promise<T> {
  const bridge = window.velto;
  if (!bridge || typeof bridge.invoke !== 'function') {
    return Promise.reject(BRIDGE_MISSING);
  }
  try {
    return Promise.resolve(bridge.invoke(name, args)) as Promise<T>;
  } catch (err) {
    // A synchronous throw still reaches the caller as a rejection.
    return Promise.reject(err);
  }
}
