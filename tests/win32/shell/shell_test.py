"""The Win32 shell under Wine and Xvfb, on the Wine desktop the other
Windows GUI tests use (tests/win32/wine_desktop.py):

1. the window "main" (main_window_test) at 96 and at 144 DPI: its client
   size, frame, icons, start state and close;
2. velto.exe where there is no WebView2 runtime (Wine has none), as a user
   meets it: the task dialog with its texts, no velto window and no tray
   icon while it is up, OK closes it, and the process ends with status 101
   and one "Failed to setup app:" line, leaving no tray icon.

usage: shell_test.py VELTO_EXE WINDOW_PROBE_EXE MAIN_WINDOW_TEST_EXE PREFIX
"""
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'))
from wine_desktop import WineDesktop, wait_until  # noqa: E402

VELTO, PROBE, WINDOW_TEST, PREFIX = sys.argv[1:5]
DOWNLOAD = 'https://developer.microsoft.com/microsoft-edge/webview2/'
DIALOG = [
    'window\t#32770',
    'child\tStatic\t',
    'child\tSysLink\tCould not find the WebView2 Runtime.\\n\\n'
    f'Make sure it is installed, or download it from <a href="{DOWNLOAD}">{DOWNLOAD}</a>\\n\\n'
    'You may have it installed on another user account, but it is not available for this one.',
    'child\tButton\tOK',
]


def lines(text):
    return text.replace('\r\n', '\n').splitlines()


class ShellTest(unittest.TestCase):
    def wine(self, argv, timeout=120):
        """Runs a Windows program to its end: (status, stdout, stderr). Its
        output goes to files, not pipes: a Wine helper that a program starts
        inherits its handles and would keep a pipe open long after it ended."""
        with tempfile.TemporaryFile('w+') as out, tempfile.TemporaryFile('w+') as err:
            proc = self.desk.start(argv, stdin=subprocess.DEVNULL, stdout=out, stderr=err)
            try:
                status = proc.wait(timeout=timeout)
            finally:
                if proc.poll() is None:
                    proc.kill()
                    proc.wait()
            out.seek(0)
            err.seek(0)
            return status, out.read(), err.read()

    @classmethod
    def setUpClass(cls):
        cls.desk = cls.enterClassContext(WineDesktop(PREFIX))

    def set_dpi(self, dpi):
        # Wine's reg.exe ended once with status 1 and nothing on stderr, on a
        # busy machine, and did not again in a hundred runs. What it sets is
        # only the test's own setting, so it gets three tries; a failure
        # says what each printed.
        tries = []
        for _ in range(3):
            status, out, err = self.wine(['reg', 'add', r'HKCU\Control Panel\Desktop', '/v', 'LogPixels',
                                          '/t', 'REG_DWORD', '/d', str(dpi), '/f'])
            if status == 0:
                return
            tries.append(f'status {status}: {out!r} {err!r}')
        self.fail('reg add LogPixels failed: ' + '; '.join(tries))

    def test_main_window_keeps_its_logical_size_at_each_dpi(self):
        try:
            for dpi in (96, 144):
                with self.subTest(dpi=dpi):
                    self.set_dpi(dpi)
                    status, out, _ = self.wine([WINDOW_TEST, str(dpi)])
                    self.assertEqual(status, 0, out)
                    self.assertEqual(lines(out), ['0 failed'])
        finally:
            self.set_dpi(96)  # the desktop's other tests expect the default

    def test_without_webview2_the_dialog_explains_and_velto_ends_with_101(self):
        with tempfile.TemporaryFile('w+') as velto_err:
            velto = self.desk.start([VELTO], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=velto_err)
            try:
                status, out, err = self.wine([PROBE, 'Error', 'list'])
                self.assertEqual(status, 0, err)
                self.assertEqual(lines(out), DIALOG)
                # The window would only come after the runtime was found, and
                # the tray only after the window.
                self.assertEqual(self.desk.xdotool('search', '--name', '^velto$'), '')
                self.assertIsNone(self.desk.tray_window())

                status, _, err = self.wine([PROBE, 'Error', 'press:OK', 'gone'])
                self.assertEqual(status, 0, err)
                self.assertEqual(velto.wait(timeout=60), 101)
                velto_err.seek(0)
                stderr = lines(velto_err.read())
                self.assertEqual(len(stderr), 1, stderr)
                self.assertRegex(stderr[0],
                                 r'^Failed to setup app: Could not find the WebView2 Runtime: .*\(0x80070002\)$')
                self.assertIsNone(self.desk.tray_window())
            finally:
                if velto.poll() is None:
                    velto.kill()
                    velto.wait()


if __name__ == '__main__':
    unittest.main(argv=sys.argv[:1], verbosity=2)
