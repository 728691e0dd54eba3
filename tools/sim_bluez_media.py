"""BlueZ's media side for the simulated BlueZ (tools/sim_bluez_template.py):
org.bluez.Media1 on the adapter, the audio server's endpoints, the
MediaTransport1 of a connected audio source and a phone that streams a
tone into it.

An audio server (PipeWire's or PulseAudio's Bluetooth module) registers its
endpoints with Media1.RegisterApplication; BlueZ reads them with
GetManagedObjects on the application's root. When a device's audio source
profile connects and an A2DP sink endpoint for SBC is registered, BlueZ asks
the endpoint to choose a configuration (SelectConfiguration), adds the
transport (State "idle"), hands it over (SetConfiguration) and only then
answers ConnectProfile. The phone starts streaming a moment later: the
transport goes "pending", the audio server acquires it (Acquire or
TryAcquire: one end of a SOCK_SEQPACKET pair and the read and write MTUs),
it is "active", and the phone sends SBC frames in RTP packets, paced in real
time, with a tone of its own (the device's `sim_tone`, in Hz). Release, or
the profile disconnecting, ends the stream.

Test hooks on org.bluez.Mock at "/" (see the template):
  Tones() -> a{ou}                     each device's tone
  SetPhone(o device, s mode)           what the phone sends from now on:
                                       "tone" (default), "garbage" (RTP that
                                       holds no SBC), "quiet" (nothing),
                                       "fast" (twice real time), "hang-up"
                                       (closes its end of the socket)
  MediaApplications() -> as            the bus names with a registered application
"""

import os
import socket
import struct
import subprocess
import tempfile
import time

import dbus
from dbusmock import mockobject
from gi.repository import GLib

MEDIA_IFACE = 'org.bluez.Media1'
ENDPOINT_IFACE = 'org.bluez.MediaEndpoint1'
TRANSPORT_IFACE = 'org.bluez.MediaTransport1'
OBJECT_MANAGER = 'org.freedesktop.DBus.ObjectManager'
A2DP_SINK = '0000110b-0000-1000-8000-00805f9b34fb'
A2DP_SOURCE = '0000110a-0000-1000-8000-00805f9b34fb'
SBC = 0

# What the phone can send: 48 kHz (a whole number of 128-sample frames a
# second, so a one-second tone loops without a seam), joint stereo, 16
# blocks, 8 subbands, loudness allocation, bitpool 2 to 53.
PHONE_CAPABILITIES = (0x11, 0x15, 2, 53)
RATE = 48000
MTU = 672
STREAM_START_MS = 100  # the phone starts playing a moment after the profile connects
TICK_MS = 10
PHONE_NICE = -11
CALL_TIMEOUT = 10

# bus name -> {endpoint path: properties} of each registered application
applications = {}
# a temporary directory for the encoded tones, and (tone, bitpool) -> frames
_tone_dir = []
_tones = {}


def add_media_interface(adapter):
    """Media1 on the adapter, listed by GetManagedObjects as BlueZ lists it
    (the audio server registers only on adapters that show it)."""
    adapter.props[MEDIA_IFACE] = {
        'SupportedUUIDs': dbus.Array([A2DP_SOURCE, A2DP_SINK], signature='s', variant_level=1),
    }
    adapter.methods.setdefault(MEDIA_IFACE, {})
    for name, in_sig, handler in (('RegisterApplication', 'oa{sv}', register_application),
                                  ('UnregisterApplication', 'o', unregister_application)):
        method = _sender_method(MEDIA_IFACE, name, in_sig, handler)
        adapter.methods[MEDIA_IFACE][name] = (in_sig, '', '', method)


def _sender_method(iface, name, in_sig, handler):
    """A method that is answered later and knows its caller's bus name
    (dbusmock's AddMethod offers neither)."""
    count = len(dbus.Signature(in_sig))

    def call(self, *args, sim_sender, sim_reply, sim_error):
        self.call_log.append((int(time.time()), name, list(args)))
        handler(self, sim_sender, *args, reply=sim_reply, error=sim_error)

    method = dbus.service.method(iface, out_signature='')(call)
    method.__name__ = name
    method._dbus_in_signature = in_sig  # pylint: disable=protected-access
    method._dbus_args = [f'a{i}' for i in range(count)]  # pylint: disable=protected-access
    method._dbus_async_callbacks = ('sim_reply', 'sim_error')  # pylint: disable=protected-access
    method._dbus_sender_keyword = 'sim_sender'  # pylint: disable=protected-access
    return method


def register_application(adapter, sender, root, _options, reply, error):
    if sender in applications:
        error(dbus.exceptions.DBusException('Already Exists', name='org.bluez.Error.AlreadyExists'))
        return

    def got(objects):
        applications[sender] = {str(path): interfaces[ENDPOINT_IFACE]
                                for path, interfaces in objects.items() if ENDPOINT_IFACE in interfaces}
        watch_owner(adapter, sender)
        reply()

    def failed(e):
        error(dbus.exceptions.DBusException(f'Reading the application failed: {e}',
                                            name='org.bluez.Error.InvalidArguments'))

    adapter.connection.call_async(sender, root, OBJECT_MANAGER, 'GetManagedObjects', '', (),
                                  got, failed, timeout=CALL_TIMEOUT)


def unregister_application(_adapter, sender, _root, reply, error):
    if applications.pop(sender, None) is None:
        error(dbus.exceptions.DBusException('Does Not Exist', name='org.bluez.Error.DoesNotExist'))
        return
    reply()


_watched = set()


def watch_owner(adapter, sender):
    # An audio server that goes away takes its application with it, as in BlueZ.
    if sender in _watched:
        return
    _watched.add(sender)

    def changed(owner):
        if not owner:
            applications.pop(sender, None)
            _watched.discard(sender)
            watch.cancel()
    watch = adapter.connection.watch_name_owner(sender, changed)


def sink_endpoint():
    """(bus name, endpoint path) of a registered A2DP sink endpoint for SBC, or None."""
    for sender, endpoints in applications.items():
        for path, props in endpoints.items():
            if str(props.get('UUID', '')).lower() == A2DP_SINK and int(props.get('Codec', -1)) == SBC:
                return sender, path
    return None


def remote_endpoint_path(dev):
    return dev.path + '/sep1'


def add_remote_endpoint(dev):
    """The phone's stream end point, as BlueZ lists the remote's: the
    transport names it."""
    path = remote_endpoint_path(dev)
    if path in mockobject.objects:
        return
    props = {
        'UUID': dbus.String(A2DP_SOURCE, variant_level=1),
        'Codec': dbus.Byte(SBC, variant_level=1),
        'Capabilities': dbus.Array([dbus.Byte(b) for b in PHONE_CAPABILITIES], signature='y', variant_level=1),
        'Device': dbus.ObjectPath(dev.path, variant_level=1),
        'DelayReporting': dbus.Boolean(False, variant_level=1),
    }
    root = mockobject.objects['/']
    root.AddObject(path, ENDPOINT_IFACE, props, [])
    root.EmitSignal(OBJECT_MANAGER, 'InterfacesAdded', 'oa{sa{sv}}', [dbus.ObjectPath(path), {ENDPOINT_IFACE: props}])


def transport_props(dev, path, endpoint, configuration):
    return {
        'Device': dbus.ObjectPath(dev.path, variant_level=1),
        'UUID': dbus.String(A2DP_SINK, variant_level=1),
        'Codec': dbus.Byte(SBC, variant_level=1),
        'Configuration': dbus.Array([dbus.Byte(b) for b in configuration], signature='y', variant_level=1),
        'State': dbus.String('idle', variant_level=1),
        'Volume': dbus.UInt16(127, variant_level=1),
        'Delay': dbus.UInt16(0, variant_level=1),
        'Endpoint': dbus.ObjectPath(endpoint, variant_level=1),
    }


def connect(dev, path, add_transport, reply, error):
    """Sets the stream up with the registered endpoint, then answers.
    `add_transport(props, methods)` puts the transport on the bus."""
    sender, endpoint = sink_endpoint()
    bus = mockobject.objects['/'].connection

    def configured(configuration):
        configuration = bytes(configuration)
        add_remote_endpoint(dev)
        props = transport_props(dev, path, remote_endpoint_path(dev), configuration)
        add_transport(props, transport_methods())
        transport = mockobject.objects[path]
        transport.sim_stream = Stream(dev, transport, configuration)
        transport.sim_endpoint = (sender, endpoint)
        bus.call_async(sender, endpoint, ENDPOINT_IFACE, 'SetConfiguration', 'oa{sv}',
                       (dbus.ObjectPath(path), {k: v for k, v in props.items()}),
                       lambda *_: handed_over(transport), failed, timeout=CALL_TIMEOUT)

    def handed_over(transport):
        reply()
        GLib.timeout_add(STREAM_START_MS, transport.sim_stream.starting)

    def failed(e):
        error(dbus.exceptions.DBusException(f'The audio server refused the stream: {e}',
                                            name='org.bluez.Error.Failed'))

    bus.call_async(sender, endpoint, ENDPOINT_IFACE, 'SelectConfiguration', 'ay',
                   (dbus.Array([dbus.Byte(b) for b in PHONE_CAPABILITIES], signature='y'),),
                   configured, failed, timeout=CALL_TIMEOUT, byte_arrays=True)


def disconnect(transport):
    """The stream ends before the transport goes: idle, the socket shut, and
    the endpoint told without waiting for it (the audio server may be in a
    blocking Release call on this transport just now)."""
    stream = getattr(transport, 'sim_stream', None)
    if stream is None:
        return
    stream.stop()
    sender, endpoint = transport.sim_endpoint
    transport.connection.call_async(sender, endpoint, ENDPOINT_IFACE, 'ClearConfiguration', 'o',
                                    (dbus.ObjectPath(transport.path),), None, None, timeout=CALL_TIMEOUT)


def transport_methods():
    return [('Acquire', '', 'hqq', 'ret = self.sim_stream.acquire(False)'),
            ('TryAcquire', '', 'hqq', 'ret = self.sim_stream.acquire(True)'),
            ('Release', '', '', 'self.sim_stream.release()')]


def sbc_frames(tone, configuration):
    """The SBC frames of one second of `tone` Hz, encoded as `configuration`
    says (a whole number of cycles: the second loops)."""
    bitpool = configuration[3]
    key = (tone, bitpool)
    if key not in _tones:
        if not _tone_dir:
            _tone_dir.append(tempfile.TemporaryDirectory(prefix='velto-sim-tones.'))
        base = os.path.join(_tone_dir[0].name, f'{tone}-{bitpool}')
        # Two seconds, of which the second is kept: its frames follow the
        # encoder's start-up, so looping them has no seam.
        subprocess.run(['sox', '-q', '-n', '-r', str(RATE), '-c', '2', '-b', '16', '-e', 'signed-integer',
                        base + '.au', 'synth', '2', 'sine', str(tone), 'vol', '0.5'], check=True, timeout=30)
        with open(base + '.sbc', 'wb') as out:
            subprocess.run(['sbcenc', '-j', '-s', '8', '-B', '16', '-b', str(bitpool), base + '.au'],
                           stdout=out, check=True, timeout=30)
        with open(base + '.sbc', 'rb') as f:
            data = f.read()
        size = sbc_frame_size(data)
        second = RATE // Phone.FRAME_SAMPLES
        _tones[key] = [data[i:i + size] for i in range(second * size, 2 * second * size, size)]
    return _tones[key]


def sbc_frame_size(data):
    """The length of each frame of a joint-stereo, 8-subband SBC stream."""
    if len(data) < 4 or data[0] != 0x9C:
        raise ValueError('no SBC frame')
    blocks = (4, 8, 12, 16)[(data[1] >> 4) & 3]
    subbands = 8 if data[1] & 1 else 4
    bitpool = data[2]
    channels = 2
    return 4 + (4 * subbands * channels) // 8 + (subbands + blocks * bitpool + 7) // 8


def keep_time():
    """A phone keeps its pace whatever this computer does: the mock that
    plays it gets the priority an audio server takes for itself (PipeWire's
    nice level), where it may (as root); elsewhere it goes on as it is."""
    try:
        if os.getpriority(os.PRIO_PROCESS, 0) > PHONE_NICE:
            os.setpriority(os.PRIO_PROCESS, 0, PHONE_NICE)
    except OSError:
        pass


class Stream:
    """One device's side of an A2DP stream: the transport's state and the phone."""

    def __init__(self, dev, transport, configuration):
        self.dev = dev
        self.transport = transport
        self.configuration = configuration
        self.state = 'idle'
        self.phone = None  # the phone's end of the socket pair
        self.timer = None
        self.ended = False

    def set_state(self, state):
        if state == self.state or self.ended:
            return
        self.state = state
        self.transport.props[TRANSPORT_IFACE]['State'] = dbus.String(state, variant_level=1)
        self.transport.EmitSignal('org.freedesktop.DBus.Properties', 'PropertiesChanged', 'sa{sv}as',
                                  [TRANSPORT_IFACE, {'State': dbus.String(state, variant_level=1)}, []])

    def starting(self):
        if self.state == 'idle':
            self.set_state('pending')
        return False

    def acquire(self, only_if_pending):
        if self.ended:
            raise dbus.exceptions.DBusException('Not Available', name='org.bluez.Error.NotAvailable')
        if self.phone is not None:
            raise dbus.exceptions.DBusException('Not Authorized', name='org.bluez.Error.NotAuthorized')
        if only_if_pending and self.state != 'pending':
            raise dbus.exceptions.DBusException('Not Available', name='org.bluez.Error.NotAvailable')
        keep_time()
        ours, theirs = socket.socketpair(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        ours.setblocking(False)
        self.phone = Phone(ours, self.dev, self.configuration)
        self.timer = GLib.timeout_add(TICK_MS, self.phone.tick)
        handed = dbus.types.UnixFd(theirs)
        theirs.close()
        self.set_state('active')
        return (handed, dbus.UInt16(MTU), dbus.UInt16(MTU))

    def release(self):
        self.hang_up()
        self.set_state('idle')

    def hang_up(self):
        if self.timer:
            GLib.source_remove(self.timer)
            self.timer = None
        if self.phone:
            self.phone.close()
            self.phone = None

    def stop(self):
        self.set_state('idle')
        self.hang_up()
        self.ended = True


class Phone:
    """Sends SBC frames in RTP packets (payload type 96, one header byte with
    the frame count), as many as the time since the start asks for."""

    FRAME_SAMPLES = 128

    def __init__(self, sock, dev, configuration):
        self.sock = sock
        self.dev = dev
        self.frames = sbc_frames(dev.sim_tone, configuration)
        self.per_packet = (MTU - 13) // len(self.frames[0])
        self.started = time.monotonic()
        self.sent = 0  # frames
        self.seq = 0

    def tick(self):
        mode = self.dev.sim_phone
        if mode == 'hang-up':
            self.close()
            return False
        speed = 2 if mode == 'fast' else 1
        due = int((time.monotonic() - self.started) * speed * RATE / self.FRAME_SAMPLES)
        if mode == 'quiet':
            self.sent = max(self.sent, due)
            return True
        while self.sent <= due:  # one packet ahead, as a sender's buffer runs
            count = self.per_packet
            if mode == 'garbage':
                payload = bytes([count]) + os.urandom(count * len(self.frames[0]))
            else:
                payload = bytes([count]) + b''.join(
                    self.frames[(self.sent + i) % len(self.frames)] for i in range(count))
            header = struct.pack('!BBHII', 0x80, 96, self.seq & 0xFFFF,
                                 (self.sent * self.FRAME_SAMPLES) & 0xFFFFFFFF, 1)
            try:
                self.sock.send(header + payload)
            except BlockingIOError:
                pass  # the reader is behind: the packet is lost, as over the air
            except OSError:
                self.close()
                return False
            self.seq += 1
            self.sent += count
        return True

    def close(self):
        if self.sock:
            self.sock.close()
            self.sock = None


def set_phone(device, mode):
    if mode not in ('tone', 'garbage', 'quiet', 'fast', 'hang-up'):
        raise dbus.exceptions.DBusException(f'unknown phone mode {mode!r}', name='org.bluez.Error.InvalidArguments')
    mockobject.objects[device].sim_phone = mode
