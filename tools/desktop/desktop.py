"""One private desktop for running the real velto binary: an Xvfb display
(optionally with openbox) or a headless Wayland compositor (weston), a
private session bus with a mock StatusNotifierWatcher, the simulated
Bluetooth environment, the app and a WebDriver session on it. Used by the end-to-end tests, tools/run-app and the
benchmarks.

Everything started here is stopped by the Desktop's close(), by process id.
"""

import json
import os
import shutil
import signal
import subprocess
import tempfile
from pathlib import Path

from . import HarnessError, page
from .accessibility import AccessibilityBus
from .display import start_xvfb
from .processes import children, descendants, free_port, port_open, process_name, run, stop_process
from .session_bus import SessionBus
from .sim_bluetooth import Bluetooth
from .waiting import wait_until
from .wayland import Weston
from .webdriver import WebDriver

# Bounds the wait for the page's first screen (a busy machine can take
# seconds to start the sandboxed web process).
PAGE_TIMEOUT = 60
APP_URL = 'velto://localhost/'


class Desktop:
    """One private desktop: display, buses, Bluetooth and, once launched, the app."""

    def __init__(self, window_manager=False, devices=None, with_defaults=False, bluetooth=True,
                 session_bus=True, display=None, accessibility=False, wayland=False):
        self.tmp = Path(tempfile.mkdtemp(prefix='velto-e2e.'))
        self.procs = []
        self.closers = []
        self.app = None
        self.driver = None
        self.driver_proc = None
        self.accessibility = None
        self.weston = None
        try:
            if wayland:
                # Its socket goes into the runtime directory the app gets.
                self.weston = Weston(self.tmp / 'runtime', self.tmp)
                self.closers.append(self.weston.stop)
                self.display = None
            else:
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
            if accessibility:
                self.accessibility = AccessibilityBus(self.env(), self.tmp)
                self.closers.append(self.accessibility.close)
        except BaseException:
            self.close()
            raise

    # -- display ---------------------------------------------------------
    def _start_xvfb(self):
        proc, display = start_xvfb(self.tmp)
        self.procs.append(proc)
        return display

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
            'NO_AT_BRIDGE': '1',
            'LANG': 'C.UTF-8',
        }
        if self.weston:
            env.update(self.weston.env())
        else:
            env.update({'DISPLAY': self.display, 'GDK_BACKEND': 'x11'})
        for d in ('XDG_CONFIG_HOME', 'XDG_DATA_HOME', 'XDG_CACHE_HOME'):
            Path(env[d]).mkdir(parents=True, exist_ok=True)
        Path(env['XDG_RUNTIME_DIR']).mkdir(mode=0o700, exist_ok=True)
        if getattr(self, 'bluetooth', None):
            env['DBUS_SYSTEM_BUS_ADDRESS'] = self.bluetooth.address
        elif 'DBUS_SYSTEM_BUS_ADDRESS' in os.environ:
            env['DBUS_SYSTEM_BUS_ADDRESS'] = os.environ['DBUS_SYSTEM_BUS_ADDRESS']
        if getattr(self, 'session', None):
            env['DBUS_SESSION_BUS_ADDRESS'] = self.session.address
        if getattr(self, 'accessibility', None):
            del env['NO_AT_BRIDGE']  # the app's toolkit then joins the accessibility bus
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
