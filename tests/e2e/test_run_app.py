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

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / 'tools'))
from desktop.images import Image  # noqa: E402

SHOTS = ['1-device-list.png', '2-listening.png', '3-stopped.png']
BACKGROUND = (32, 33, 36)  # the page's --browser-bg-color


class RunAppTest(unittest.TestCase):
    def test_walk_through_without_a_display_exits_0_with_three_screenshots_of_the_window(self):
        env = {k: v for k, v in os.environ.items() if k not in ('DISPLAY', 'WAYLAND_DISPLAY')}
        run = subprocess.run([str(ROOT / 'tools' / 'run-app')], cwd=ROOT, env=env, stdin=subprocess.DEVNULL,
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
