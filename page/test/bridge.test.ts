import { afterEach, describe, expect, it, vi } from 'vitest';
import { BRIDGE_MISSING, invoke } from '../src/bridge';

afterEach(() => {
  delete window.velto;
});

describe('invoke', () => {
  it('passes name and arguments through and resolves with the success value', async () => {
    const native = vi.fn(async () => 'Listen mode activated.');
    window.velto = { invoke: native };
    await expect(invoke('listen_to_device', { id: 'x' })).resolves.toBe('Listen mode activated.');
    expect(native).toHaveBeenCalledExactlyOnceWith('listen_to_device', { id: 'x' });
  });

  it('sends an empty object when no arguments are given', async () => {
    const native = vi.fn(async () => null);
    window.velto = { invoke: native };
    await expect(invoke('get_connection_status')).resolves.toBeNull();
    expect(native).toHaveBeenCalledWith('get_connection_status', {});
  });

  it('rejects with the failure value unchanged', async () => {
    window.velto = { invoke: () => Promise.reject('Command nope not found') };
    await expect(invoke('nope')).rejects.toBe('Command nope not found');
  });

  it.each([
    ['no window.velto', undefined],
    ['no invoke function', {} as never],
  ])('rejects, never throws, with %s', async (_, bridge) => {
    window.velto = bridge;
    let result: Promise<unknown> | undefined;
    expect(() => (result = invoke('list_bluetooth_devices'))).not.toThrow();
    await expect(result).rejects.toBe(BRIDGE_MISSING);
  });

  it('turns a synchronous throw of the bridge into a rejection', async () => {
    window.velto = {
      invoke: () => {
        throw 'transport closed';
      },
    };
    await expect(invoke('stop_listening')).rejects.toBe('transport closed');
  });
});
