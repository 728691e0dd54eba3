"""Waiting for what a test can observe. The programs under test give no
signal of their own for most of it (a window mapped, a bus name, a file
written), so the condition is polled until a deadline."""

import time

from . import HarnessError


class TimedOut(HarnessError, AssertionError):
    """What was waited for did not come about in time: a failed expectation
    to a test, a desktop that did not do as asked to the tools."""


def wait_until(condition, timeout, what, interval=0.05):
    """Polls `condition` until it returns a true value, which is returned;
    raises TimedOut naming `what` once `timeout` seconds have passed."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise TimedOut(f'timed out after {timeout:.0f} s waiting for {what}')
        time.sleep(interval)
