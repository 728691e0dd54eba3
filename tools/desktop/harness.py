"""Runs the real velto binary in a private desktop for the end-to-end tests,
tools/run-app, the benchmarks and the package test: an Xvfb display
(optionally with openbox), a private session bus with a mock
StatusNotifierWatcher, the simulated Bluetooth environment
(tools/sim-bluetooth) and WebKitWebDriver over plain HTTP.

Everything started here is stopped by the Desktop's close(), by process id.
Every client call has a timeout.
"""

import base64
import json
import os
import random
import select
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import urllib.error
import urllib.request
from pathlib import Path

import dbus

from . import page

ROOT = Path(__file__).resolve().parents[2]
SIM_BLUETOOTH = ROOT / 'tools' / 'sim-bluetooth'
AUDIO_SOURCE = '0000110a-0000-1000-8000-00805f9b34fb'
CALL_TIMEOUT = 10  # seconds, for every HTTP and D-Bus call
# A new session is answered as soon as the app has its view; the limit only
# bounds a failure, on a machine that may be busy with other work.
SESSION_TIMEOUT = 60
# Bounds the wait for the page's first screen (a busy machine can take
# seconds to start the sandboxed web process).
PAGE_TIMEOUT = 60
APP_URL = 'velto://localhost/'
ELEMENT = 'element-6066-11e4-a52e-4f735466cecf'


class HarnessError(Exception):
    pass


def wait_until(condition, timeout=10.0, what='condition', interval=0.05):
    """Polls `condition` until it returns a true value, which is returned."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise HarnessError(f'timed out after {timeout:.0f} s waiting for {what}')
        time.sleep(interval)


def free_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


def port_open(port):
    try:
        with socket.create_connection(('127.0.0.1', port), timeout=0.5):
            return True
    except OSError:
        return False


def children(pid):
    """Process ids whose parent is `pid`."""
    found = []
    for task in Path(f'/proc/{pid}/task').glob('*'):
        try:
            found += [int(c) for c in (task / 'children').read_text().split()]
        except OSError:
            pass
    return found


def descendants(pid):
    found, queue = [], [pid]
    while queue:
        kids = children(queue.pop())
        found += kids
        queue += kids
    return found


def process_name(pid):
    try:
        return Path(f'/proc/{pid}/comm').read_text().strip()
    except OSError:
        return None


def alive(pid):
    """True while `pid` runs (a zombie counts as ended)."""
    try:
        return Path(f'/proc/{pid}/stat').read_text().rsplit(')', 1)[1].split()[0] != 'Z'
    except OSError:
        return False


def run(args, env=None, timeout=CALL_TIMEOUT, check=True):
    result = subprocess.run(args, env=env, capture_output=True, text=True, timeout=timeout)
    if check and result.returncode != 0:
        raise HarnessError(f'{args[0]} failed ({result.returncode}): {result.stderr.strip()}')
    return result.stdout


def stop_process(proc, sig=signal.SIGTERM, grace=5):
    if proc is None or proc.poll() is not None:
        return
    proc.send_signal(sig)
    try:
        proc.wait(timeout=grace)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait(timeout=grace)


class WebDriverError(HarnessError):
    def __init__(self, error, message):
        super().__init__(f'{error}: {message}')
        self.error = error


class WebDriver:
    """A W3C WebDriver session over urllib."""

    def __init__(self, port):
        self.base = f'http://127.0.0.1:{port}'
        self.session = None

    def _call(self, method, path, body=None, timeout=CALL_TIMEOUT):
        data = None
        if body is not None or method == 'POST':
            data = json.dumps(body if body is not None else {}).encode()
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers={'Content-Type': 'application/json'})
        try:
            with urllib.request.urlopen(request, timeout=timeout) as response:
                payload = json.loads(response.read() or b'{}')
        except urllib.error.HTTPError as e:
            payload = json.loads(e.read() or b'{}')
            value = payload.get('value') or {}
            raise WebDriverError(value.get('error', str(e.code)), value.get('message', '')) from None
        return payload.get('value')

    def ready(self):
        try:
            return bool(self._call('GET', '/status', timeout=1))
        except (OSError, HarnessError):
            return False

    def start_session(self, binary=None, timeout=SESSION_TIMEOUT):
        """A new session: on the app the driver was pointed at (--target), or
        on `binary`, which the driver then starts itself."""
        options = {'binary': str(binary), 'args': []} if binary else {}
        value = self._call('POST', '/session', {
            'capabilities': {'alwaysMatch': {'webkitgtk:browserOptions': options}}}, timeout=timeout)
        self.session = value['sessionId']
        self._s('POST', '/timeouts', {'script': 15000, 'pageLoad': 15000, 'implicit': 0})

    def _s(self, method, path, body=None, timeout=CALL_TIMEOUT):
        return self._call(method, f'/session/{self.session}{path}', body, timeout)

    def navigate(self, url):
        self._s('POST', '/url', {'url': url}, timeout=20)

    def refresh(self):
        self._s('POST', '/refresh', {}, timeout=20)

    def url(self):
        return self._s('GET', '/url')

    def execute(self, script, *args):
        return self._s('POST', '/execute/sync', {'script': script, 'args': list(args)})

    def execute_async(self, script, *args):
        """`script` gets its arguments and, last, the callback that ends it."""
        return self._s('POST', '/execute/async', {'script': script, 'args': list(args)}, timeout=20)

    def find(self, xpath):
        return self._s('POST', '/element', {'using': 'xpath', 'value': xpath})[ELEMENT]

    def find_all(self, xpath):
        return [e[ELEMENT] for e in self._s('POST', '/elements', {'using': 'xpath', 'value': xpath})]

    def click(self, element):
        self._s('POST', f'/element/{element}/click', {})

    def text(self, element):
        return self._s('GET', f'/element/{element}/text')

    def switch_to_frame(self, element=None):
        """Makes the frame of the iframe `element` (None: the top frame) the
        one that scripts run in."""
        self._s('POST', '/frame', {'id': {ELEMENT: element} if element else None})

    def window_handles(self):
        return self._s('GET', '/window/handles')

    def screenshot(self, path):
        # Two animation frames: the last DOM change has been painted.
        self.execute_async('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(done));')
        Path(path).write_bytes(base64.b64decode(self._s('GET', '/screenshot', timeout=20)))
        return path

    def end_session(self):
        if self.session:
            try:
                self._s('DELETE', '', timeout=5)
            except (OSError, HarnessError):
                pass
            self.session = None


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


class Desktop:
    """One private desktop: display, buses, Bluetooth and, once launched, the app."""

    def __init__(self, window_manager=False, devices=None, with_defaults=False, bluetooth=True,
                 session_bus=True, display=None):
        self.tmp = Path(tempfile.mkdtemp(prefix='velto-e2e.'))
        self.procs = []
        self.closers = []
        self.app = None
        self.driver = None
        self.driver_proc = None
        try:
            self.display = display or self._start_xvfb()
            if window_manager:
                self._start_openbox()
            self.bluetooth = Bluetooth(devices, with_defaults) if bluetooth else None
            if self.bluetooth:
                self.closers.append(self.bluetooth.close)
            self.session = SessionBus(self.tmp) if session_bus else None
            if self.session:
                self.closers.append(self.session.close)
                self.session.start_watcher()
        except BaseException:
            self.close()
            raise

    # -- display ---------------------------------------------------------
    def _start_xvfb(self):
        # Display numbers are picked at random from a high range: other X
        # servers on this machine may hold low ones without lock files.
        for _ in range(20):
            number = random.randint(100, 4000)
            if Path(f'/tmp/.X11-unix/X{number}').exists() or Path(f'/tmp/.X{number}-lock').exists():
                continue
            read, write = os.pipe()
            with open(self.tmp / f'xvfb-{number}.log', 'wb') as log:
                proc = subprocess.Popen(['Xvfb', f':{number}', '-displayfd', str(write), '-screen', '0',
                                         '1280x1024x24', '-nolisten', 'tcp', '-ac', '-noreset'], pass_fds=(write,),
                                        stdout=subprocess.DEVNULL, stderr=log, start_new_session=True)
            os.close(write)
            # Read the whole line: Xvfb dies if the pipe closes before it has written.
            answer = b''
            deadline = time.monotonic() + 15
            while not answer.endswith(b'\n') and time.monotonic() < deadline:
                ready, _, _ = select.select([read], [], [], 1)
                chunk = os.read(read, 32) if ready else b''
                if ready and not chunk:
                    break
                answer += chunk
            os.close(read)
            answer = answer.decode().strip()
            if answer == str(number):
                self.procs.append(proc)
                return f':{number}'
            stop_process(proc)  # taken meanwhile: try another
        raise HarnessError('Xvfb did not start')

    def _start_openbox(self):
        proc = subprocess.Popen(['openbox', '--sm-disable'], env=self.env(), stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, start_new_session=True)
        self.procs.append(proc)
        wait_until(lambda: '_NET_SUPPORTING_WM_CHECK(WINDOW)' in self.x(['xprop', '-root', '_NET_SUPPORTING_WM_CHECK']),
                   15, 'openbox')

    def env(self, **extra):
        home = self.tmp / 'home'
        env = {
            'PATH': os.environ.get('PATH', '/usr/bin:/bin'),
            'HOME': str(home),
            'XDG_CONFIG_HOME': str(home / '.config'),
            'XDG_DATA_HOME': str(home / '.local/share'),
            'XDG_CACHE_HOME': str(home / '.cache'),
            'XDG_RUNTIME_DIR': str(self.tmp / 'runtime'),
            'DISPLAY': self.display,
            'GDK_BACKEND': 'x11',
            'NO_AT_BRIDGE': '1',
            'LANG': 'C.UTF-8',
        }
        for d in ('XDG_CONFIG_HOME', 'XDG_DATA_HOME', 'XDG_CACHE_HOME'):
            Path(env[d]).mkdir(parents=True, exist_ok=True)
        Path(env['XDG_RUNTIME_DIR']).mkdir(mode=0o700, exist_ok=True)
        if getattr(self, 'bluetooth', None):
            env['DBUS_SYSTEM_BUS_ADDRESS'] = self.bluetooth.address
        elif 'DBUS_SYSTEM_BUS_ADDRESS' in os.environ:
            env['DBUS_SYSTEM_BUS_ADDRESS'] = os.environ['DBUS_SYSTEM_BUS_ADDRESS']
        if getattr(self, 'session', None):
            env['DBUS_SESSION_BUS_ADDRESS'] = self.session.address
        env.update(extra)
        return env

    def x(self, args, check=True):
        return run(args, env=self.env(), check=check)

    # -- external links --------------------------------------------------
    def install_link_recorder(self):
        """Makes a script the system's default handler for web, mail and phone
        addresses; it appends each address it is given to the returned file."""
        env = self.env()
        record = self.tmp / 'opened.txt'
        script = self.tmp / 'record-open'
        script.write_text(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{record}"\n')
        script.chmod(0o755)
        apps = Path(env['XDG_DATA_HOME']) / 'applications'
        apps.mkdir(parents=True, exist_ok=True)
        schemes = ['http', 'https', 'mailto', 'tel']
        (apps / 'velto-test-opener.desktop').write_text(
            '[Desktop Entry]\nType=Application\nName=Link recorder\nNoDisplay=true\n'
            f'Exec={script} %u\n'
            'MimeType=' + ''.join(f'x-scheme-handler/{s};' for s in schemes) + '\n')
        (Path(env['XDG_CONFIG_HOME']) / 'mimeapps.list').write_text(
            '[Default Applications]\n' + ''.join(f'x-scheme-handler/{s}=velto-test-opener.desktop\n' for s in schemes))
        return record

    # -- the app ---------------------------------------------------------
    def start_driver(self):
        """WebKitWebDriver without a target: each new session starts the
        binary it names."""
        port = free_port()
        self.driver_proc = subprocess.Popen(['WebKitWebDriver', f'--port={port}'], env=self.env(),
                                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                            start_new_session=True)
        self.driver = WebDriver(port)
        wait_until(self.driver.ready, 15, 'WebKitWebDriver')
        return self.driver

    def driven_apps(self):
        """Process ids of the apps the driver started (its children)."""
        return children(self.driver_proc.pid) if self.driver_proc else []

    def web_processes(self):
        """Process ids of the app's web content processes."""
        return [pid for pid in descendants(self.app.pid) if (process_name(pid) or '').startswith('WebKitWebProces')]

    def launch(self, binary, automation=True, extra_env=None, attach_when=None):
        """Starts `binary`; with automation, also a WebDriver session on it,
        once `attach_when()` (if given) holds: a test whose app starts itself
        afresh first says when the image to drive is there."""
        env = self.env(**(extra_env or {}))
        inspector = None
        if automation:
            inspector = free_port()
            env['WEBKIT_INSPECTOR_SERVER'] = f'127.0.0.1:{inspector}'
        self.app_log = open(self.tmp / 'app.log', 'wb')
        self.app = subprocess.Popen([str(binary)], env=env, stdin=subprocess.DEVNULL,
                                    stdout=self.app_log, stderr=self.app_log, start_new_session=True)
        if automation:
            if attach_when:
                wait_until(lambda: attach_when() or self.app.poll() is not None, 60, 'the app to drive')
            wait_until(lambda: port_open(inspector) or self.app.poll() is not None, 20, "the app's inspector")
            self._check_alive()
            port = free_port()
            self.driver_proc = subprocess.Popen(['WebKitWebDriver', f'--port={port}', f'--target=127.0.0.1:{inspector}'],
                                                env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                                start_new_session=True)
            self.driver = WebDriver(port)
            wait_until(self.driver.ready, 15, 'WebKitWebDriver')
            self.driver.start_session()
        return self.app

    def _check_alive(self):
        if self.app.poll() is not None:
            xvfb = self.procs[0].poll() if self.procs else 'none'
            logs = ''.join(p.read_text(errors='replace')[-500:] for p in self.tmp.glob('xvfb-*.log'))
            raise HarnessError(f'the app exited with {self.app.returncode}: {self.app_output()}'
                               f' (display {self.display}, Xvfb exit status {xvfb}: {logs})')

    def app_output(self):
        path = self.tmp / 'app.log'
        return path.read_text(errors='replace')[-2000:] if path.exists() else ''

    def open_app_page(self):
        """Navigates the view to the app and waits for the device list."""
        self.driver.navigate(APP_URL)

        def listed():
            try:
                return page.device_list_shown(self.driver)
            except TimeoutError:
                return False  # a busy machine kept the call from its answer: ask again
        wait_until(listed, PAGE_TIMEOUT, 'the device list')

    def app_window(self):
        """The X window id of the app's toplevel (it has the size hints)."""
        def find():
            out = self.x(['xdotool', 'search', '--pid', str(self.app.pid), '--name', '^velto$'], check=False)
            for wid in out.split():
                if 'program specified minimum size' in self.x(['xprop', '-id', wid, 'WM_NORMAL_HINTS'], check=False):
                    return wid
            return None
        return wait_until(find, 15, 'the app window')

    def pixels(self, wid, points):
        """The RGB colours of the window's contents at `points` ((x, y) pairs)."""
        script = '''
import json, sys
import gi
gi.require_version('Gdk', '3.0'); gi.require_version('GdkX11', '3.0')
from gi.repository import Gdk, GdkX11
display = Gdk.Display.get_default()
window = GdkX11.X11Window.foreign_new_for_display(display, int(sys.argv[1]))
shot = Gdk.pixbuf_get_from_window(window, 0, 0, window.get_width(), window.get_height())
data, stride, n = shot.get_pixels(), shot.get_rowstride(), shot.get_n_channels()
print(json.dumps([list(data[y * stride + x * n: y * stride + x * n + 3]) for x, y in json.loads(sys.argv[2])]))
'''
        return json.loads(self.x(['/usr/bin/python3', '-c', script, str(int(wid, 0)), json.dumps(points)]))

    def wait_exit(self, timeout=15):
        try:
            return self.app.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise HarnessError('the app did not exit') from None

    def close(self):
        driven = self.driven_apps()
        if self.driver:
            self.driver.end_session()
        stop_process(self.driver_proc)
        for pid in driven:  # an app the driver started and left behind
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        stop_process(self.app)
        if getattr(self, 'app_log', None):
            self.app_log.close()
        for closer in reversed(self.closers):
            try:
                closer()
            except Exception:  # pylint: disable=broad-except
                pass
        for proc in reversed(self.procs):
            stop_process(proc)
        shutil.rmtree(self.tmp, ignore_errors=True)
