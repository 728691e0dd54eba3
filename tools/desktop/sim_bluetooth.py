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
        mock = dbus.Interface(self.bus.get_object('org.bluez', '/'), 'org.bluez.Mock')
        return [str(path) for path in mock.ConnectedDevices(timeout=CALL_TIMEOUT)]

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
