#!/usr/bin/python3
"""Asks for WebDriver sessions on velto-automation many times in a row and
says how many it got and how long each took (a check by hand, not a test).

  tests/e2e/repeat_sessions.py {driver|target} [COUNT] [BINARY]

driver: one WebKitWebDriver that starts the app itself for each session
(webkitgtk:browserOptions.binary); target: each time a fresh app started by
the harness and a driver pointed at it (--target). Every session must end
with its app.
"""

import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / 'tools'))
from desktop import HarnessError  # noqa: E402
from desktop.desktop import Desktop  # noqa: E402
from desktop.processes import alive  # noqa: E402
from desktop.waiting import wait_until  # noqa: E402


def one_driver_flow(count, binary):
    desktop = Desktop(with_defaults=True)
    try:
        driver = desktop.start_driver()
        for i in range(count):
            start = time.monotonic()
            try:
                driver.start_session(binary=binary)
                took = time.monotonic() - start
                [app] = desktop.driven_apps()
                url = driver.url()
                driver.end_session()
                wait_until(lambda: not alive(app), 15, 'the app to end')
                yield i, True, took, url
            except (HarnessError, OSError, ValueError) as e:
                yield i, False, time.monotonic() - start, str(e)
    finally:
        desktop.close()


def target_flow(count, binary):
    for i in range(count):
        desktop = Desktop(with_defaults=True)
        try:
            start = time.monotonic()
            desktop.launch(binary)
            took = time.monotonic() - start
            url = desktop.driver.url()
            desktop.driver.end_session()
            desktop.wait_exit()
            yield i, True, took, url
        except (HarnessError, OSError) as e:
            yield i, False, time.monotonic() - start, str(e)
        finally:
            desktop.close()


def main():
    flow = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    binary = Path(sys.argv[3] if len(sys.argv) > 3 else 'build/default/velto-automation').resolve()
    runs = one_driver_flow if flow == 'driver' else target_flow
    got = 0
    for i, ok, took, detail in runs(count, binary):
        got += ok
        print(f'{flow} {i + 1}: {"session" if ok else "FAILED"} in {took:.2f} s ({detail})', flush=True)
    print(f'{flow}: {got} of {count} sessions', flush=True)
    return 0 if got == count else 1


if __name__ == '__main__':
    sys.exit(main())
