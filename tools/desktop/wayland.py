"""A Wayland compositor of its own for a test: Debian's weston on its
headless backend, drawing in software (pixman), with its socket under a
runtime directory the caller gives (a temporary one). Started and stopped by
process id; ready once its socket takes connections.

  weston = Weston(runtime_dir)
  env.update(weston.env())       # WAYLAND_DISPLAY, XDG_RUNTIME_DIR, GDK_BACKEND
  weston.screenshot(path)        # the whole output as PNG
  weston.stop()                  # or weston.kill() for a compositor that dies
"""

import os
import random
import shutil
import signal
import socket
import subprocess
from pathlib import Path

from . import HarnessError
from .processes import run, stop_process
from .waiting import wait_until

SIZE = (1280, 1024)


class Weston:
    def __init__(self, runtime_dir, log_dir=None):
        self.runtime_dir = Path(runtime_dir)
        self.runtime_dir.mkdir(mode=0o700, parents=True, exist_ok=True)
        self.socket = f'velto-wayland-{os.getpid()}-{random.randint(0, 1 << 30)}'
        self.path = self.runtime_dir / self.socket
        log = open(Path(log_dir) / 'weston.log', 'wb') if log_dir else subprocess.DEVNULL
        try:
            # --debug lets weston-screenshooter take shots of the output.
            self.proc = subprocess.Popen(
                ['weston', '--backend=headless-backend.so', '--use-pixman', f'--socket={self.socket}',
                 f'--width={SIZE[0]}', f'--height={SIZE[1]}', '--idle-time=0', '--debug'],
                env={'PATH': os.environ.get('PATH', '/usr/bin:/bin'), 'XDG_RUNTIME_DIR': str(self.runtime_dir)},
                stdin=subprocess.DEVNULL, stdout=log, stderr=log, start_new_session=True)
        finally:
            if log_dir:
                log.close()
        try:
            wait_until(lambda: self._accepts() or self.proc.poll() is not None, 20, 'weston\'s socket')
        except BaseException:
            self.stop()
            raise
        if self.proc.poll() is not None:
            raise HarnessError(f'weston exited with {self.proc.returncode}')

    def _accepts(self):
        if not self.path.exists():
            return False
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            try:
                s.connect(str(self.path))
                return True
            except OSError:
                return False

    def env(self):
        return {'WAYLAND_DISPLAY': self.socket, 'XDG_RUNTIME_DIR': str(self.runtime_dir), 'GDK_BACKEND': 'wayland'}

    def screenshot(self, path):
        """Writes the compositor's output to `path` (PNG). weston shoots on its
        next repaint, which a client's drawing brings."""
        shots = self.runtime_dir / 'shots'
        shutil.rmtree(shots, ignore_errors=True)
        shots.mkdir()
        env = dict(self.env(), PATH=os.environ.get('PATH', '/usr/bin:/bin'))
        run(['weston-screenshooter'], env=env, timeout=30, cwd=shots)
        taken = list(shots.glob('*.png'))
        if len(taken) != 1:
            raise HarnessError(f'weston-screenshooter wrote {len(taken)} files')
        shutil.move(taken[0], path)
        return path

    def kill(self):
        """The compositor goes away at once, as when it crashes."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGKILL)
            self.proc.wait(timeout=10)

    def stop(self):
        stop_process(self.proc)
