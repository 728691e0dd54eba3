"""A private session bus with a mock StatusNotifierWatcher (python-dbusmock)
on it, and what a tray host reads of the items that register there."""

import os
import subprocess
from pathlib import Path

import dbus

from . import CALL_TIMEOUT, HarnessError
from .processes import stop_process
from .waiting import wait_until


class SessionBus:
    """A private session bus with a mock StatusNotifierWatcher on it."""

    WATCHER = 'org.kde.StatusNotifierWatcher'

    def __init__(self, tmp):
        self.log = open(Path(tmp) / 'session-bus.log', 'wb')
        self.daemon = subprocess.Popen(['dbus-daemon', '--session', '--nofork', '--nopidfile', '--print-address=1'],
                                       stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, stderr=self.log, text=True,
                                       start_new_session=True)
        self.address = self.daemon.stdout.readline().strip()
        if not self.address:
            raise HarnessError('dbus-daemon did not start')
        self.bus = dbus.bus.BusConnection(self.address)
        self.watcher = None

    def start_watcher(self):
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.address)
        self.watcher = subprocess.Popen(
            ['/usr/bin/python3', '-m', 'dbusmock', '--session', self.WATCHER, '/StatusNotifierWatcher', self.WATCHER],
            env=env, stdin=subprocess.DEVNULL, stdout=self.log, stderr=self.log, start_new_session=True)
        wait_until(lambda: self.bus.name_has_owner(self.WATCHER), 15, 'the mock StatusNotifierWatcher')
        mock = self._watcher_mock()
        mock.AddMethod(self.WATCHER, 'RegisterStatusNotifierItem', 's', '', '', timeout=CALL_TIMEOUT)
        mock.AddProperty(self.WATCHER, 'IsStatusNotifierHostRegistered', dbus.Boolean(True), timeout=CALL_TIMEOUT)

    def _watcher_mock(self):
        return dbus.Interface(self.bus.get_object(self.WATCHER, '/StatusNotifierWatcher'),
                              'org.freedesktop.DBus.Mock')

    def registrations(self):
        return [str(args[0]) for _, args in
                self._watcher_mock().GetMethodCalls('RegisterStatusNotifierItem', timeout=CALL_TIMEOUT)]

    def tray_name(self, pid):
        """The well-known name of the tray item of process `pid`, or None."""
        prefix = f'org.kde.StatusNotifierItem-{pid}-'
        names = [str(n) for n in self.bus.list_names() if str(n).startswith(prefix)]
        return names[0] if names else None

    def tray(self, name, interface='org.kde.StatusNotifierItem', path='/StatusNotifierItem'):
        return dbus.Interface(self.bus.get_object(name, path, introspect=False), interface)

    def menu_item_id(self, name, label, path='/MenuBar'):
        menu = self.tray(name, 'com.canonical.dbusmenu', path)
        _, layout = menu.GetLayout(0, -1, ['label'], timeout=CALL_TIMEOUT)
        for child in layout[2]:
            item_id, props, _ = child
            if str(props.get('label', '')) == label:
                return int(item_id)
        raise HarnessError(f'no menu item {label!r}')

    def close(self):
        try:
            self.bus.close()
        finally:
            stop_process(self.watcher)
            stop_process(self.daemon)
            self.daemon.stdout.close()
            self.log.close()
