"""A private accessibility bus (at-spi2-core) on a desktop's session bus,
and a screen reader's view of the apps on it (atspi_reader.py, its own
process). Everything started here is stopped by close(), by process id."""

import json
import os
import select
import signal
import subprocess
from pathlib import Path

import dbus

from . import CALL_TIMEOUT, HarnessError
from .processes import alive, children, stop_process
from .waiting import wait_until

LAUNCHER = '/usr/libexec/at-spi-bus-launcher'
REGISTRY = '/usr/libexec/at-spi2-registryd'
READER = Path(__file__).resolve().parent / 'atspi_reader.py'


class AccessibilityBus:
    """at-spi-bus-launcher (which starts the bus's own dbus-daemon, its socket
    in the desktop's runtime directory) and the registry on that bus. Apps
    find the bus as a desktop's apps do: org.a11y.Bus on the session bus."""

    def __init__(self, env, log_dir):
        self.env = dict(env)
        self.log = open(Path(log_dir) / 'accessibility.log', 'wb')
        self.registry = None
        self.bus_daemon = None
        self.launcher = subprocess.Popen([LAUNCHER, '--launch-immediately'], env=self.env, stdin=subprocess.DEVNULL,
                                         stdout=self.log, stderr=self.log, start_new_session=True)
        try:
            session = dbus.bus.BusConnection(env['DBUS_SESSION_BUS_ADDRESS'])
            try:
                wait_until(lambda: session.name_has_owner('org.a11y.Bus') or self.launcher.poll() is not None,
                           15, 'the accessibility bus launcher')
                if self.launcher.poll() is not None:
                    raise HarnessError(f'at-spi-bus-launcher exited with {self.launcher.returncode}')
                self.address = str(session.get_object('org.a11y.Bus', '/org/a11y/bus').GetAddress(
                    dbus_interface='org.a11y.Bus', timeout=CALL_TIMEOUT))
            finally:
                session.close()
            self.bus_daemon = next(iter(children(self.launcher.pid)), None)
            self.env['AT_SPI_BUS_ADDRESS'] = self.address
            self.registry = subprocess.Popen([REGISTRY], env=self.env, stdin=subprocess.DEVNULL, stdout=self.log,
                                             stderr=self.log, start_new_session=True)
            bus = dbus.bus.BusConnection(self.address)
            try:
                wait_until(lambda: bus.name_has_owner('org.a11y.atspi.Registry') or self.registry.poll() is not None,
                           15, 'the accessibility registry')
            finally:
                bus.close()
            if self.registry.poll() is not None:
                raise HarnessError(f'at-spi2-registryd exited with {self.registry.returncode}')
        except BaseException:
            self.close()
            raise

    def reader(self):
        return Reader(self.env, self.log)

    def close(self):
        stop_process(self.registry)
        stop_process(self.launcher)
        # The launcher ends its bus as it goes; should it not, the bus goes by its own id.
        if self.bus_daemon and alive(self.bus_daemon):
            try:
                cmdline = Path(f'/proc/{self.bus_daemon}/cmdline').read_bytes()
                if self.address.split(',')[0].split('=', 1)[1].encode() in cmdline:
                    os.kill(self.bus_daemon, signal.SIGTERM)
                    wait_until(lambda: not alive(self.bus_daemon), 5, 'the accessibility bus to end')
            except OSError:
                pass
        self.log.close()


class Reader:
    """A screen reader's view: the page's tree, its actions and the events
    that arrive (atspi_reader.py)."""

    def __init__(self, env, log):
        self.proc = subprocess.Popen(['/usr/bin/python3', str(READER)], env=env, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=log, text=True, start_new_session=True)
        if not self._line(30).get('ready'):
            raise HarnessError('the accessibility reader did not start')

    def _line(self, timeout):
        ready, _, _ = select.select([self.proc.stdout], [], [], timeout)
        line = self.proc.stdout.readline() if ready else ''
        if not line:
            raise HarnessError('the accessibility reader did not answer')
        return json.loads(line)

    def _ask(self, request):
        self.proc.stdin.write(json.dumps(request) + '\n')
        self.proc.stdin.flush()
        reply = self._line(60)
        if 'error' in reply:
            raise HarnessError(f"accessibility reader: {reply['error']}")
        return reply

    def tree(self):
        """The page's document: {role, name, text, states, attributes, children};
        None while the app has none on the bus."""
        return self._ask({'cmd': 'tree'})['tree']

    def events(self):
        """The events that arrived since the last call, in order."""
        return self._ask({'cmd': 'events'})['events']

    def act(self, role, name):
        """Does the first action (a button's press) of the object `role` named `name`."""
        return self._ask({'cmd': 'act', 'role': role, 'name': name})

    def focus(self, role, name):
        """Gives the object `role` named `name` the focus."""
        return self._ask({'cmd': 'focus', 'role': role, 'name': name})

    def close(self):
        try:
            self.proc.stdin.close()  # end of input ends it
            self.proc.wait(timeout=10)
        except (OSError, subprocess.TimeoutExpired):
            stop_process(self.proc)
        self.proc.stdout.close()
