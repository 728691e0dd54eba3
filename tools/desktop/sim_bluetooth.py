"""The simulated Bluetooth environment (tools/sim-bluetooth): a private
system bus with a mock BlueZ, controlled through the simulation's stdin."""

import select
import subprocess
from pathlib import Path

import dbus

from . import CALL_TIMEOUT, HarnessError
from .processes import stop_process

SIM_BLUETOOTH = Path(__file__).resolve().parents[1] / 'sim-bluetooth'
AUDIO_SOURCE = '0000110a-0000-1000-8000-00805f9b34fb'


class Bluetooth:
    """The simulated Bluetooth environment, controlled through its stdin."""

    def __init__(self, devices=None, with_defaults=False):
        args = [str(SIM_BLUETOOTH), 'start', '--control']
        for spec in devices or []:
            args += ['--device', spec]
        if with_defaults:
            args.append('--with-defaults')
        self.proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                                     start_new_session=True)
        self.address = self._line(30)
        if not self.address.startswith('unix:'):
            raise HarnessError(f'sim-bluetooth did not start: {self.address!r}')
        self.bus = dbus.bus.BusConnection(self.address)

    def _line(self, timeout):
        # The simulation answers each command with one line; never wait forever.
        ready, _, _ = select.select([self.proc.stdout], [], [], timeout)
        if not ready:
            raise HarnessError('sim-bluetooth did not answer')
        return self.proc.stdout.readline().strip()

    def control(self, command):
        self.proc.stdin.write(command + '\n')
        self.proc.stdin.flush()
        reply = self._line(30)
        if not reply.startswith('ok'):
            raise HarnessError(f'sim-bluetooth {command}: {reply}')
        return reply

    def bluez_pid(self):
        fields = dict(f.split('=', 1) for f in self.control('pids').split()[1:])
        return int(fields['bluez'])

    def devices(self):
        """{name: object path} of the paired devices."""
        root = self.bus.get_object('org.bluez', '/')
        objects = root.GetManagedObjects(dbus_interface='org.freedesktop.DBus.ObjectManager',
                                         timeout=CALL_TIMEOUT)
        return {str(props['org.bluez.Device1']['Alias']): str(path)
                for path, props in objects.items() if 'org.bluez.Device1' in props}

    def calls(self, path, method):
        """The arguments of each recorded call of `method` on the device at `path`."""
        mock = dbus.Interface(self.bus.get_object('org.bluez', path), 'org.freedesktop.DBus.Mock')
        return [[str(a) for a in args] for _, args in mock.GetMethodCalls(method, timeout=CALL_TIMEOUT)]

    def connected(self):
        """The object paths of the devices whose Connected is true."""
        return [str(path) for path in self.mock().ConnectedDevices(timeout=CALL_TIMEOUT)]

    def mock(self):
        """The mock's test hooks (org.bluez.Mock; tools/sim_bluez_template.py)."""
        return dbus.Interface(self.bus.get_object('org.bluez', '/'), 'org.bluez.Mock')

    def drop(self, path, how='disconnect'):
        """The remote side ends the connection of the device at `path`."""
        return bool(self.mock().Drop(path, how, timeout=CALL_TIMEOUT))

    def set_delays(self, low_ms, high_ms):
        """BlueZ answers lookups, connects and disconnects after a delay in [low_ms, high_ms]."""
        self.mock().SetDelays(dbus.UInt32(low_ms), dbus.UInt32(high_ms), timeout=CALL_TIMEOUT)

    def _mock(self):
        return dbus.Interface(self.bus.get_object('org.bluez', '/'), 'org.bluez.Mock')

    def hold(self, path, method, count=-1):
        """Holds back BlueZ's answers to the next `count` calls of `method` on `path` (-1: all)."""
        self._mock().Hold(dbus.ObjectPath(path), method, count, timeout=CALL_TIMEOUT)

    def release(self, path, method):
        """Answers the held calls, in order; when it returns, they are answered."""
        self._mock().Release(dbus.ObjectPath(path), method, timeout=CALL_TIMEOUT)

    def set_cancels_connect(self, path, cancels):
        """Whether a DisconnectProfile cancels a connect of `path` under way (the default)."""
        self._mock().SetCancelsConnect(dbus.ObjectPath(path), cancels, timeout=CALL_TIMEOUT)

    def held(self, path, method):
        return int(self._mock().Held(dbus.ObjectPath(path), method, timeout=CALL_TIMEOUT))

    def transports(self):
        """{device object path: State} of the media transports there are."""
        root = self.bus.get_object('org.bluez', '/')
        objects = root.GetManagedObjects(dbus_interface='org.freedesktop.DBus.ObjectManager',
                                         timeout=CALL_TIMEOUT)
        return {str(props['org.bluez.MediaTransport1']['Device']): str(props['org.bluez.MediaTransport1']['State'])
                for props in objects.values() if 'org.bluez.MediaTransport1' in props}

    def tones(self):
        """{object path: Hz} of the tone each device's phone streams."""
        mock = dbus.Interface(self.bus.get_object('org.bluez', '/'), 'org.bluez.Mock')
        return {str(path): int(hz) for path, hz in mock.Tones(timeout=CALL_TIMEOUT).items()}

    def media_applications(self):
        """The bus names of the audio servers that registered their endpoints."""
        mock = dbus.Interface(self.bus.get_object('org.bluez', '/'), 'org.bluez.Mock')
        return [str(name) for name in mock.MediaApplications(timeout=CALL_TIMEOUT)]

    def close(self):
        try:
            self.bus.close()
        finally:
            self.proc.stdin.close()  # end of input stops the simulation
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                stop_process(self.proc)
            self.proc.stdout.close()
