"""python3-dbusmock template of the simulated BlueZ (tools/sim-bluetooth):
dbusmock's bluez5 template, plus devices that connect and disconnect their
audio source profile as a real device does, and test hooks.

Connecting the audio source profile makes an org.bluez.MediaTransport1
appear (Device = the device's path, UUID = the local A2DP sink's, as BlueZ
sets it), disconnecting removes it; a device the profile connected is marked
Connected until it is disconnected again. Where an audio server has
registered its endpoints (org.bluez.Media1 on the adapter), the connection
goes through them and the device's phone streams its tone into the
transport (tools/sim_bluez_media.py); where none has, the transport just
appears, "active".

Test hooks on org.bluez.Mock at "/", beside bluez5's own:
  AddDevices(s json) -> ao             adds devices (the sim's normalised list)
  SetFailConnect(o device, s reason)   ConnectProfile fails with reason ("" = works)
  Hold(o path, s method, i count)      holds back the answers to the next `count`
                                       calls of `method` on `path` (-1: all of them)
  Release(o path, s method)            answers the held calls, in order, and ends the hold
  Held(o path, s method) -> i          how many calls are held now
  SetDelays(u min_ms, u max_ms)        answers GetManagedObjects, ConnectProfile and
                                       DisconnectProfile after a random delay (0, 0: at once)
  ConnectedDevices() -> ao             devices whose Connected is true
  SetCancelsConnect(o device, b)       whether a DisconnectProfile cancels a connect under
                                       way (default); without, it answers NotConnected and
                                       the connect goes on (BlueZ still before the profile's
                                       own connect, e.g. resolving the device's services)
  Tones() -> a{ou}, SetPhone(o device, s mode), MediaApplications() -> as
                                       the phones and the audio servers
                                       (tools/sim_bluez_media.py)
Calls that meet one of the same device still unanswered (held or delayed)
get BlueZ's answers at once (BlueZ 5.66, src/device.c and src/service.c):
a second ConnectProfile org.bluez.Error.InProgress, a ConnectProfile while
a DisconnectProfile is under way org.bluez.Error.Failed "br-connection-busy"
(the profile is disconnecting), a second DisconnectProfile InProgress. A
ConnectProfile of a profile that is up answers
org.bluez.Error.AlreadyConnected at once too. A DisconnectProfile that meets a
ConnectProfile under way cancels it, as BlueZ's audio profiles do with a
connect they are still setting up (profiles/audio/source.c): the connect
answers org.bluez.Error.Failed "br-connection-canceled" and the disconnect
succeeds, in whichever order they are answered. A connect through the audio
server's endpoint that is cancelled so takes its transport down again.
"""

import json
import os
import random
import sys
import time

import dbus
from dbusmock import mockobject
from dbusmock.templates import bluez5
from dbusmock.templates.bluez5 import *  # noqa: F401,F403 (bluez5's methods and bus name, extended here)
from dbusmock.templates.bluez5 import BLUEZ_MOCK_IFACE, DEVICE_IFACE, MOCK_PHONE_CLASS
from dbusmock.templates.bluez5 import load as load_bluez5
from gi.repository import GLib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sim_bluez_media as media  # noqa: E402 pylint: disable=wrong-import-position

AUDIO_SOURCE = '0000110a-0000-1000-8000-00805f9b34fb'
# The UUID of a transport is the local endpoint's: this computer is the sink.
AUDIO_SINK = '0000110b-0000-1000-8000-00805f9b34fb'
TRANSPORT_IFACE = 'org.bluez.MediaTransport1'
OBJECT_MANAGER = 'org.freedesktop.DBus.ObjectManager'

# (path, method) -> [calls still to hold (-1: every call), [held answers]]
holds = {}
delays = {'min': 0, 'max': 0}


def load(mock, parameters):
    load_bluez5(mock, parameters)
    async_method(mock, OBJECT_MANAGER, 'GetManagedObjects', '', 'a{oa{sa{sv}}}', managed_objects)


def serve(obj, name, out_sig, arrive, handler, args, reply, error):
    # Recorded on arrival, as dbusmock does, so GetMethodCalls sees held calls.
    obj.call_log.append((int(time.time()), name, args))
    try:
        if arrive:
            arrive(obj, *args)
    except dbus.exceptions.DBusException as e:
        error(e)
        return

    def answer():
        try:
            ret = handler(obj, *args)
        except dbus.exceptions.DBusException as e:
            error(e)
            return False
        if isinstance(ret, Later):
            ret.answer(reply, error)
        elif out_sig:
            reply(ret)
        else:
            reply()
        return False

    hold = holds.get((obj.path, name))
    if hold and hold[0] != 0:
        if hold[0] > 0:
            hold[0] -= 1
        hold[1].append(answer)
        return
    delay = random.randint(delays['min'], delays['max']) if delays['max'] else 0
    if delay:
        GLib.timeout_add(delay, answer)
    else:
        answer()


class Later:
    """What a handler returns when its answer comes after more bus traffic:
    `answer(reply, error)` starts the work and calls one of the two."""

    def __init__(self, answer):
        self.answer = answer


def async_method(obj, iface, name, in_sig, out_sig, handler, arrive=None):
    """Puts `name` on `obj` with an answer that can be held back or delayed:
    dbus-python's asynchronous callbacks, which dbusmock's AddMethod does not
    offer. The signature is set on the method afterwards, as AddMethod does,
    since dbus-python cannot read it from a function taking *args."""
    count = len(dbus.Signature(in_sig))

    def call(self, *args, sim_reply, sim_error):
        if len(args) != count:
            raise TypeError(f'{name} takes {count} arguments, not {len(args)}')
        serve(self, name, out_sig, arrive, handler, list(args), sim_reply, sim_error)

    method = dbus.service.method(iface, out_signature=out_sig)(call)
    method.__name__ = name
    method._dbus_in_signature = in_sig  # pylint: disable=protected-access
    method._dbus_args = [f'a{i}' for i in range(count)]  # pylint: disable=protected-access
    method._dbus_async_callbacks = ('sim_reply', 'sim_error')  # pylint: disable=protected-access
    obj.methods.setdefault(iface, {})[name] = (in_sig, out_sig, '', method)


def set_connected(dev, value):
    dev.props[DEVICE_IFACE]['Connected'] = dbus.Boolean(value, variant_level=1)
    dev.EmitSignal('org.freedesktop.DBus.Properties', 'PropertiesChanged', 'sa{sv}as',
                   [DEVICE_IFACE, {'Connected': dbus.Boolean(value, variant_level=1)}, []])


def transport_path(dev):
    return dev.path + '/sep1/fd0'


def connect_arrives(dev, uuid):
    if dev.sim_connecting:
        raise dbus.exceptions.DBusException('br-connection-busy', name='org.bluez.Error.InProgress')
    if dev.sim_disconnecting:
        raise dbus.exceptions.DBusException('br-connection-busy', name='org.bluez.Error.Failed')
    if uuid.lower() == AUDIO_SOURCE and transport_path(dev) in mockobject.objects:
        # A profile that is up is no connect under way: nothing for a
        # disconnect to cancel.
        raise dbus.exceptions.DBusException('Already Connected', name='org.bluez.Error.AlreadyConnected')
    dev.sim_connecting = True


def connect_profile(dev, uuid):
    dev.sim_connecting = False
    if dev.sim_connect_canceled:
        dev.sim_connect_canceled = False
        raise dbus.exceptions.DBusException('br-connection-canceled', name='org.bluez.Error.Failed')
    if uuid.lower() not in [str(u).lower() for u in dev.props[DEVICE_IFACE]['UUIDs']]:
        raise dbus.exceptions.DBusException('Protocol not available', name='org.bluez.Error.NotAvailable')
    if dev.sim_fail_connect:
        raise dbus.exceptions.DBusException(dev.sim_fail_connect, name='org.bluez.Error.Failed')
    path = transport_path(dev)
    if path in mockobject.objects:
        raise dbus.exceptions.DBusException('Already Connected', name='org.bluez.Error.AlreadyConnected')
    dev.sim_connected_by_profile = not bool(dev.props[DEVICE_IFACE]['Connected'])
    if dev.sim_connected_by_profile:
        set_connected(dev, True)
    if uuid.lower() == AUDIO_SOURCE and media.sink_endpoint():
        return Later(lambda reply, error: connect_media(dev, path, reply, error))
    props = {
        'Device': dbus.ObjectPath(dev.path, variant_level=1),
        'UUID': dbus.String(AUDIO_SINK, variant_level=1),
        'Codec': dbus.Byte(0, variant_level=1),
        'Configuration': dbus.Array([dbus.Byte(b) for b in (0x21, 0x15, 2, 53)], signature='y', variant_level=1),
        'State': dbus.String('active', variant_level=1),
        'Volume': dbus.UInt16(127, variant_level=1),
    }
    add_transport(path, props, [
        ('Acquire', '', 'hqq', ''), ('TryAcquire', '', 'hqq', ''), ('Release', '', '', ''),
    ])
    return None


def add_transport(path, props, methods):
    root = mockobject.objects['/']
    root.AddObject(path, TRANSPORT_IFACE, props, methods)
    root.EmitSignal(OBJECT_MANAGER, 'InterfacesAdded', 'oa{sa{sv}}', [dbus.ObjectPath(path), {TRANSPORT_IFACE: props}])


def remove_transport(path):
    root = mockobject.objects['/']
    media.disconnect(mockobject.objects[path])
    root.RemoveObject(path)
    root.EmitSignal(OBJECT_MANAGER, 'InterfacesRemoved', 'oas', [dbus.ObjectPath(path), [TRANSPORT_IFACE]])


def connect_media(dev, path, reply, error):
    """The connection through the audio server's endpoint: the call stays
    under way (a second one is InProgress) until the endpoint has the stream."""
    dev.sim_connecting = True

    def done():
        if dev.sim_connect_canceled:  # a disconnect came meanwhile
            dev.sim_connect_canceled = False
            failed(dbus.exceptions.DBusException('br-connection-canceled', name='org.bluez.Error.Failed'))
            return
        dev.sim_connecting = False
        reply()

    def failed(e):
        dev.sim_connecting = False
        if path in mockobject.objects:
            remove_transport(path)
        if dev.sim_connected_by_profile:
            set_connected(dev, False)
        error(e)
    media.connect(dev, path, lambda props, methods: add_transport(path, props, methods), done, failed)


def disconnect_arrives(dev, uuid):  # pylint: disable=unused-argument
    if dev.sim_disconnecting:
        raise dbus.exceptions.DBusException('In Progress', name='org.bluez.Error.InProgress')
    dev.sim_disconnecting = True
    if dev.sim_connecting and dev.sim_cancels_connect:
        dev.sim_connect_canceled = True
        dev.sim_disconnect_cancels = True


def disconnect_profile(dev, uuid):
    dev.sim_disconnecting = False
    if dev.sim_disconnect_cancels:
        dev.sim_disconnect_cancels = False
        dev.sim_cancels_connect = True
        return
    path = transport_path(dev)
    if uuid.lower() != AUDIO_SOURCE or path not in mockobject.objects:
        raise dbus.exceptions.DBusException('Not Connected', name='org.bluez.Error.NotConnected')
    remove_transport(path)
    if dev.sim_connected_by_profile:
        set_connected(dev, False)


def managed_objects(om):  # pylint: disable=unused-argument
    objects = mockobject.objects
    return {dbus.ObjectPath(k): objects[k].props for k in objects.keys() if k != '/'}


@dbus.service.method(BLUEZ_MOCK_IFACE, in_signature='s', out_signature='ao')
def AddDevices(self, devices_json):  # noqa: N802
    paths = dbus.Array([], signature='o')
    for d in json.loads(devices_json):
        path = self.AddDevice('hci0', d['address'], d['name'])
        dev = mockobject.objects[path]
        if d['paired']:
            self.PairDevice('hci0', d['address'], MOCK_PHONE_CLASS)
        dev.props[DEVICE_IFACE]['UUIDs'] = dbus.Array(d['uuids'], signature='s', variant_level=1)
        if d['connected']:
            set_connected(dev, True)
        dev.sim_fail_connect = d['fail_connect']
        dev.sim_tone = int(d.get('tone', 1000))
        dev.sim_phone = 'tone'
        dev.sim_connected_by_profile = False
        dev.sim_connecting = False
        dev.sim_disconnecting = False
        dev.sim_connect_canceled = False
        dev.sim_disconnect_cancels = False
        dev.sim_cancels_connect = True
        async_method(dev, DEVICE_IFACE, 'ConnectProfile', 's', '', connect_profile, connect_arrives)
        async_method(dev, DEVICE_IFACE, 'DisconnectProfile', 's', '', disconnect_profile, disconnect_arrives)
        paths.append(dbus.ObjectPath(path))
    return paths


@dbus.service.method(BLUEZ_MOCK_IFACE, in_signature='os', out_signature='')
def SetFailConnect(self, device, reason):  # noqa: N802 pylint: disable=unused-argument
    mockobject.objects[device].sim_fail_connect = reason


@dbus.service.method(BLUEZ_MOCK_IFACE, in_signature='ob', out_signature='')
def SetCancelsConnect(self, device, cancels):  # noqa: N802 pylint: disable=unused-argument
    mockobject.objects[device].sim_cancels_connect = bool(cancels)


@dbus.service.method(BLUEZ_MOCK_IFACE, in_signature='osi', out_signature='')
def Hold(self, path, method, count):  # noqa: N802 pylint: disable=unused-argument
    holds.setdefault((str(path), str(method)), [0, []])[0] = int(count)


@dbus.service.method(BLUEZ_MOCK_IFACE, in_signature='os', out_signature='')
def Release(self, path, method):  # noqa: N802 pylint: disable=unused-argument
    _, held = holds.pop((str(path), str(method)), [0, []])
    for answer in held:
        answer()


@dbus.service.method(BLUEZ_MOCK_IFACE, in_signature='os', out_signature='i')
def Held(self, path, method):  # noqa: N802 pylint: disable=unused-argument
    return len(holds.get((str(path), str(method)), [0, []])[1])


@dbus.service.method(BLUEZ_MOCK_IFACE, in_signature='uu', out_signature='')
def SetDelays(self, low, high):  # noqa: N802 pylint: disable=unused-argument
    delays['min'], delays['max'] = int(low), int(high)


@dbus.service.method(BLUEZ_MOCK_IFACE, in_signature='', out_signature='ao')
def ConnectedDevices(self):  # noqa: N802 pylint: disable=unused-argument
    objects = mockobject.objects
    return dbus.Array([dbus.ObjectPath(p) for p, o in objects.items()
                       if DEVICE_IFACE in o.props and bool(o.props[DEVICE_IFACE].get('Connected', False))],
                      signature='o')


# ---------------------------------------------------------------------------
# Connections ended from the remote side, as BlueZ reports them: the media
# transport goes (InterfacesRemoved) and the device is no longer Connected
# (PropertiesChanged), in the order the cause gives. Hooks on org.bluez.Mock:
#   Drop(o device, s how)  how = "disconnect": the device disconnects (its
#                          transport goes, then Connected false);
#                          "out-of-range": the link is lost (Connected false,
#                          then the transport goes); "profile": only the audio
#                          stream ends (the transport goes, the device stays
#                          connected). Returns whether a transport was there.
#   PowerOff(s adapter)    the adapter is switched off: Powered false, then
#                          every device of it drops as "disconnect" does.
# bluez5's own RemoveAdapter removes the adapter object alone.
# ---------------------------------------------------------------------------

def drop_transport(dev):
    path = transport_path(dev)
    if path not in mockobject.objects:
        return False
    remove_transport(path)  # the phone's stream ends with it
    return True


def drop_link(dev):
    dev.sim_connected_by_profile = False
    if bool(dev.props[DEVICE_IFACE].get('Connected', False)):
        set_connected(dev, False)


@dbus.service.method(BLUEZ_MOCK_IFACE, in_signature='os', out_signature='b')
def Drop(self, device, how):  # noqa: N802 pylint: disable=unused-argument
    dev = mockobject.objects[str(device)]
    if how == 'disconnect':
        had = drop_transport(dev)
        drop_link(dev)
    elif how == 'out-of-range':
        drop_link(dev)
        had = drop_transport(dev)
    elif how == 'profile':
        had = drop_transport(dev)
    else:
        raise dbus.exceptions.DBusException(f'Unknown drop: {how}', name='org.bluez.Mock.Error')
    return had


@dbus.service.method(BLUEZ_MOCK_IFACE, in_signature='s', out_signature='')
def PowerOff(self, adapter):  # noqa: N802 pylint: disable=unused-argument
    path = '/org/bluez/' + str(adapter)
    adapter_obj = mockobject.objects[path]
    adapter_obj.props['org.bluez.Adapter1']['Powered'] = dbus.Boolean(False, variant_level=1)
    adapter_obj.EmitSignal('org.freedesktop.DBus.Properties', 'PropertiesChanged', 'sa{sv}as',
                           ['org.bluez.Adapter1', {'Powered': dbus.Boolean(False, variant_level=1)}, []])
    for dev_path in [p for p in mockobject.objects if p.startswith(path + '/dev_') and p.count('/') == 4]:
        dev = mockobject.objects[dev_path]
        drop_transport(dev)
        drop_link(dev)


# -- the media side (tools/sim_bluez_media.py) ------------------------------

@dbus.service.method(BLUEZ_MOCK_IFACE, in_signature='ss', out_signature='s')
def AddAdapter(self, device_name, system_name):  # noqa: N802
    """bluez5's adapter, with Media1 for the audio server's endpoints."""
    path = bluez5.AddAdapter(self, device_name, system_name)
    adapter = mockobject.objects[path]
    media.add_media_interface(adapter)
    self.EmitSignal(OBJECT_MANAGER, 'InterfacesAdded', 'oa{sa{sv}}',
                    [dbus.ObjectPath(path), {media.MEDIA_IFACE: adapter.props[media.MEDIA_IFACE]}])
    return path


@dbus.service.method(BLUEZ_MOCK_IFACE, in_signature='', out_signature='a{ou}')
def Tones(self):  # noqa: N802 pylint: disable=unused-argument
    return dbus.Dictionary({dbus.ObjectPath(p): dbus.UInt32(o.sim_tone) for p, o in mockobject.objects.items()
                            if hasattr(o, 'sim_tone')}, signature='ou')


@dbus.service.method(BLUEZ_MOCK_IFACE, in_signature='os', out_signature='')
def SetPhone(self, device, mode):  # noqa: N802 pylint: disable=unused-argument
    media.set_phone(str(device), str(mode))


@dbus.service.method(BLUEZ_MOCK_IFACE, in_signature='', out_signature='as')
def MediaApplications(self):  # noqa: N802 pylint: disable=unused-argument
    return dbus.Array(sorted(media.applications), signature='s')
