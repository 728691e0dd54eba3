"""Processes and ports of a private desktop: who runs, what listens, a tool
run with a time limit, and a child stopped by its own process id."""

import signal
import socket
import subprocess
from pathlib import Path

from . import CALL_TIMEOUT, HarnessError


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


def run(args, env=None, timeout=CALL_TIMEOUT, check=True, cwd=None):
    result = subprocess.run(args, env=env, capture_output=True, text=True, timeout=timeout, cwd=cwd)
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
