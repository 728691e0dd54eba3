#!/usr/bin/python3
"""`./x run` without a display, as the README gives it: tools/run-app on the
default build (build/default), which `./x run` execs after building. It must
exit 0 and leave its three screenshots of the window."""

import os
import re
import shutil
import subprocess
import sys
import unittest
from pathlib import Path

import dbus

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / 'tools'))
from desktop.images import Image  # noqa: E402

SHOTS = ['1-device-list.png', '2-listening.png', '3-stopped.png']
BACKGROUND = (32, 33, 36)  # the page's --browser-bg-color


def bluez_answers():
    try:
        bus = dbus.SystemBus()
    except dbus.exceptions.DBusException:
        return False
    try:
        return bool(bus.name_has_owner('org.bluez'))
    finally:
        bus.close()


class RunAppTest(unittest.TestCase):
    def test_walk_through_without_a_display_exits_0_with_three_screenshots_of_the_window(self):
        env = {k: v for k, v in os.environ.items() if k not in ('DISPLAY', 'WAYLAND_DISPLAY')}
        # Where a real BlueZ answers (a developer's machine) it may have no
        # device to listen to; `./x run --simulated` is the README's command
        # for that case. CI has none, so there it is `./x run` itself.
        args = ['--simulated'] if bluez_answers() else []
        run = subprocess.run([str(ROOT / 'tools' / 'run-app'), *args], cwd=ROOT, env=env, stdin=subprocess.DEVNULL,
                             capture_output=True, text=True, timeout=180)
        print(run.stdout, run.stderr, sep='\n')
        self.assertEqual(run.returncode, 0)
        found = re.search(r'^run-app: screenshots in (.+)$', run.stdout, re.M)
        self.assertIsNotNone(found, 'run-app names no screenshot directory')
        shots = Path(found.group(1))
        self.addCleanup(shutil.rmtree, shots, True)
        self.assertEqual(sorted(p.name for p in shots.iterdir()), SHOTS)
        for name in SHOTS:
            with self.subTest(shot=name):
                image = Image(shots / name)
                self.assertEqual((image.width, image.height), (800, 600))
                # The page drawn: its background at the window's foot, and
                # the card with its texts (far more than a few colours).
                self.assertEqual(image.rgb(400, 590), BACKGROUND)
                self.assertGreater(len(image.colours()), 20)
        # Listening shows the Stop button in the danger colour; stopped shows none.
        danger = (242, 139, 130)
        reds = [sum(1 for c in Image(shots / n).colours(1) if abs(c[0] - danger[0]) + abs(c[1] - danger[1]) < 30
                    and c[0] > 200) for n in SHOTS]
        self.assertEqual([r > 0 for r in reds], [False, True, False])


if __name__ == '__main__':
    unittest.main()
