"""An X display of its own for a test: Xvfb on a free display number."""

import os
import random
import select
import subprocess
import time
from pathlib import Path

from . import HarnessError
from .processes import stop_process

SCREEN = '1280x1024x24'


def start_xvfb(log_dir=None):
    """Starts Xvfb on a display nobody holds and returns (process, ':N')
    once it accepts clients. Its messages go to log_dir/xvfb-N.log, or
    nowhere without a log_dir."""
    # Display numbers are picked at random from a high range: other X
    # servers on this machine may hold low ones without lock files.
    for _ in range(20):
        number = random.randint(100, 4000)
        if Path(f'/tmp/.X11-unix/X{number}').exists() or Path(f'/tmp/.X{number}-lock').exists():
            continue
        read, write = os.pipe()
        log = open(Path(log_dir) / f'xvfb-{number}.log', 'wb') if log_dir else subprocess.DEVNULL
        try:
            proc = subprocess.Popen(['Xvfb', f':{number}', '-displayfd', str(write), '-screen', '0', SCREEN,
                                     '-nolisten', 'tcp', '-ac', '-noreset'], pass_fds=(write,),
                                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=log,
                                    start_new_session=True)
        finally:
            if log_dir:
                log.close()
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
        if answer.decode().strip() == str(number):
            return proc, f':{number}'
        stop_process(proc)  # taken meanwhile: try another
    raise HarnessError('Xvfb did not start')
