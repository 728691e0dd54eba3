"""A Wine desktop for tests: a prefix of the build's own, an Xvfb display,
and a persistent wineserver for both, all ended when the block is left.

    with WineDesktop(prefix) as desk:
        proc = desk.start([exe, ...])          # a Windows program, piped stdio
        wait_until(desk.tray_window, 30, 'the tray icon')

The display and the waiting are the Linux desktop tests' own (tools/desktop).
"""
import os
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'tools'))
from desktop.display import start_xvfb  # noqa: E402
from desktop.waiting import wait_until  # noqa: E402,F401  (the tests wait with it)

# No Mono or Gecko add-ons, and no menu entries on the host for the
# shortcuts that installers make.
WINE_ENV = {'WINEDLLOVERRIDES': 'mscoree,mshtml=;winemenubuilder.exe=d', 'WINEDEBUG': '-all'}


class WineDesktop:
    def __init__(self, prefix, extra_env=None):
        self.prefix = os.path.abspath(prefix)
        self.extra_env = extra_env or {}
        self._xvfb = None
        self._server = None
        self.display = None

    def env(self, **more):
        env = dict(os.environ, WINEPREFIX=self.prefix, **WINE_ENV, **self.extra_env, **more)
        if self.display:
            env['DISPLAY'] = self.display
        return env

    def __enter__(self):
        self._xvfb, self.display = start_xvfb()
        try:
            quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if not os.path.exists(os.path.join(self.prefix, 'system.reg')):
                os.makedirs(self.prefix, exist_ok=True)
                subprocess.run(['wineboot', '-i'], env=self.env(), check=True, timeout=300, **quiet)
            # Wine's helper processes inherit stdio: none may hold a pipe of ours.
            self._server = subprocess.Popen(['wineserver', '-f', '-p'], env=self.env(), **quiet)
            subprocess.run(['wine', 'wineboot'], env=self.env(), check=True, timeout=300, **quiet)
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def __exit__(self, *exc):
        if self._server is not None:
            # Ends every program of this prefix, then the server itself.
            subprocess.run(['wineserver', '-k'], env=self.env(), stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
            try:
                self._server.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self._server.kill()
                self._server.wait()
        if self._xvfb is not None:
            self._xvfb.send_signal(signal.SIGTERM)
            self._xvfb.wait()
        return False

    def start(self, argv, **popen):
        """Starts a Windows program with stdin and stdout piped (text)."""
        popen.setdefault('stdin', subprocess.PIPE)
        popen.setdefault('stdout', subprocess.PIPE)
        popen.setdefault('text', True)
        env = popen.pop('env', None) or self.env()
        return subprocess.Popen(['wine', *argv], env=env, **popen)

    def run(self, argv, timeout=120, **kw):
        """Runs a Windows program to its end; its output goes through files,
        not pipes: a Wine helper it happens to start (the desktop process,
        say) inherits its output handles and would keep a pipe open."""
        env = kw.pop('env', None) or self.env()
        with tempfile.TemporaryFile('w+') as out, tempfile.TemporaryFile('w+') as err:
            proc = subprocess.run(['wine', *argv], env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                  timeout=timeout, **kw)
            out.seek(0)
            err.seek(0)
            return subprocess.CompletedProcess(proc.args, proc.returncode, out.read(), err.read())

    def xdotool(self, *args):
        return subprocess.run(['xdotool', *args], env=self.env(), capture_output=True, text=True,
                              timeout=30).stdout.strip()

    def tray_window(self):
        """Wine's notification area on a display without a tray of its own:
        an X window that exists while at least one icon is shown. Returns
        (x, y, width, height) or None."""
        ids = self.xdotool('search', '--onlyvisible', '--name', '^Wine System Tray$').split()
        if not ids:
            return None
        geometry = self.xdotool('getwindowgeometry', '--shell', ids[0])
        values = dict(line.split('=', 1) for line in geometry.splitlines() if '=' in line)
        try:
            return tuple(int(values[k]) for k in ('X', 'Y', 'WIDTH', 'HEIGHT'))
        except KeyError:
            return None

    def click(self, x, y, button=1, repeat=1):
        # No --sync: it waits for a motion that never comes when the pointer is
        # already there; the server handles the move before the click anyway.
        args = ['mousemove', str(x), str(y), 'click']
        if repeat > 1:
            args += ['--repeat', str(repeat), '--delay', '60']
        self.xdotool(*args, str(button))
