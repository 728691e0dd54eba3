#!/usr/bin/python3
"""A fatal startup error is shown in a dialog before velto exits 101, and
the standard-error line stays. The error: the tray item cannot be exported
(export_failure_probe, a velto shell process). Runs under Xvfb with a
private session bus; the dialog is found on the display and closed."""

import os
import sys
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / 'tools'))
from desktop.desktop import Desktop  # noqa: E402
from desktop.waiting import wait_until  # noqa: E402

PROBE = Path(os.environ.get('VELTO_EXPORT_FAILURE_PROBE', 'build/default/tests/tray/export_failure_probe'))
LINE = 'Failed to setup app: tray icon: cannot export /StatusNotifierItem: '


class FatalDialogTest(unittest.TestCase):
    def test_the_error_is_shown_until_closed_then_exit_101_with_its_line(self):
        desktop = Desktop(window_manager=True, bluetooth=False)
        self.addCleanup(desktop.close)
        app = desktop.launch(PROBE, automation=False)

        def dialog():
            out = desktop.x(['xdotool', 'search', '--onlyvisible', '--pid', str(app.pid), '--name', '^velto$'],
                            check=False)
            return out.split()[0] if out.split() else None
        wid = wait_until(lambda: dialog() or app.poll() is not None, 30, 'the error dialog')
        self.assertIsNone(app.poll(), f'exited without a dialog: {desktop.app_output()}')
        self.assertIn('_NET_WM_WINDOW_TYPE_DIALOG', desktop.x(['xprop', '-id', wid, '_NET_WM_WINDOW_TYPE']))
        self.assertEqual(desktop.app_output().splitlines()[0][:len(LINE)], LINE)
        # Still waiting for the user.
        self.assertIsNone(app.poll())
        desktop.x(['xdotool', 'windowactivate', '--sync', wid, 'key', '--clearmodifiers', 'Return'])
        self.assertEqual(desktop.wait_exit(), 101)
        lines = [line for line in desktop.app_output().splitlines() if line.startswith('Failed')]
        self.assertEqual(len(lines), 1)


if __name__ == '__main__':
    unittest.main()
