// What each native command answers on success, written once as data: the
// page's types for the replies are made from it, and a page test checks it
// against the replies the native side really gives (test/native-replies.json,
// which a native test keeps equal to what its command router answers). A
// failure's value is always a text.

export type JsonType = 'string' | 'number' | 'boolean' | 'null';
export type Shape =
  | JsonType
  | { readonly oneOf: readonly Shape[] }
  | { readonly listOf: Shape }
  | { readonly fields: { readonly [name: string]: Shape } };

// The type a value of that shape has in the page.
export type Value<S> = S extends 'string'
  ? string
  : S extends 'number'
    ? number
    : S extends 'boolean'
      ? boolean
      : S extends 'null'
        ? null
        : S extends { readonly oneOf: readonly (infer E)[] }
          ? Value<E>
          : S extends { readonly listOf: infer E }
            ? Value<E>[]
            : S extends { readonly fields: infer F }
              ? { -readonly [K in keyof F]: Value<F[K]> }
              : never;

// One listed device. The native side never knows a battery level or an
// address, so those two are always null.
const DEVICE_ENTRY = {
  fields: { id: 'string', name: 'string', type: 'string', connected: 'boolean', battery: 'null', ip: 'null' },
} as const satisfies Shape;

export const REPLIES = {
  greet: 'string', // not called by the page
  list_bluetooth_devices: { listOf: DEVICE_ENTRY },
  listen_to_device: 'string',
  stop_listening: 'string',
  get_connection_status: { oneOf: ['string', 'null'] }, // "Active" while the connection is there
} as const satisfies Record<string, Shape>;

export type Command = keyof typeof REPLIES;
export type Reply<C extends Command> = Value<(typeof REPLIES)[C]>;
export type DeviceEntry = Value<typeof DEVICE_ENTRY>;
