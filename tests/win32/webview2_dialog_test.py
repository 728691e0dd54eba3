"""The missing-WebView2 dialog as a user meets it: found on the display by
its title, its texts read, its link followed, OK pressed.

usage: webview2_dialog_test.py <dialog_host.exe> <window_probe.exe> <wine prefix>
"""
import os
import stat
import sys
import tempfile
import unittest
from pathlib import Path

from wine_desktop import WineDesktop, wait_until

HOST = PROBE = PREFIX = None
PAGE = 'https://developer.microsoft.com/microsoft-edge/webview2/'
CONTENT = ('Could not find the WebView2 Runtime.\n\n'
           f'Make sure it is installed, or download it from <a href="{PAGE}">{PAGE}</a>\n\n'
           'You may have it installed on another user account, but it is not available for this one.')


def unescape(text):
    out, i = [], 0
    while i < len(text):
        if text[i] == '\\' and i + 1 < len(text):
            out.append({'n': '\n', 'r': '\r', 't': '\t', '\\': '\\'}[text[i + 1]])
            i += 2
        else:
            out.append(text[i])
            i += 1
    return ''.join(out)


def red_share(x, y, width, height, display):
    os.environ['DISPLAY'] = display
    import gi
    gi.require_version('Gdk', '3.0')
    from gi.repository import Gdk
    shot = Gdk.pixbuf_get_from_window(Gdk.get_default_root_window(), x, y, width, height)
    pixels, channels, stride = shot.get_pixels(), shot.get_n_channels(), shot.get_rowstride()
    red = sum(1 for row in range(height) for col in range(width)
              if (p := pixels[row * stride + col * channels:row * stride + col * channels + 3])[0] > 150
              and p[1] < 100 and p[2] < 100)
    return red / (width * height)


class WebView2DialogTest(unittest.TestCase):
    def test_dialog_texts_link_and_ok(self):
        with tempfile.TemporaryDirectory() as bin_dir:
            # Wine hands web addresses to the desktop's opener (xdg-open);
            # this one notes what it was given.
            opened = Path(bin_dir, 'opened.txt')
            opener = os.path.join(bin_dir, 'xdg-open')
            with open(opener, 'w') as f:
                f.write(f'#!/bin/sh\nprintf "%s\\n" "$@" >> "{opened}"\n')
            os.chmod(opener, stat.S_IRWXU)
            # Files, not pipes, for the host's output: a Wine helper it starts inherits them.
            out, err = (Path(bin_dir, name) for name in ('host.out', 'host.err'))
            with WineDesktop(PREFIX) as desk, open(out, 'a') as out_file, open(err, 'a') as err_file:
                # Wine's own errors on, for the report should the dialog not come.
                env = dict(desk.env(PATH=bin_dir + os.pathsep + os.environ['PATH']), WINEDEBUG='fixme-all')
                host = desk.start([HOST], env=env, stdin=None, stdout=out_file, stderr=err_file)

                def host_report():
                    state = 'is still running' if host.poll() is None else f'ended with {host.returncode}'
                    errors = '\n'.join(err.read_text().splitlines()[-40:])
                    return f'the dialog host {state}; it printed {out.read_text()!r}; its last errors:\n{errors}'

                try:
                    # Its window on the display, or its end when it could not show one.
                    wait_until(lambda: host.poll() is not None or desk.xdotool('search', '--name', '^Error$'), 120,
                               'the dialog to be shown')
                    self.assertIsNone(host.poll(), host_report())
                    listing = desk.run([PROBE, 'Error', 'list', 'icon'])
                    self.assertEqual(listing.returncode, 0, listing.stderr + host_report())
                    lines = [line.split('\t') for line in listing.stdout.splitlines()]
                    self.assertEqual(lines[0], ['window', '#32770'])  # a dialog box
                    children = [(c[1], unescape(c[2])) for c in lines if c[0] == 'child']
                    self.assertIn(('SysLink', CONTENT), children)
                    self.assertEqual([text for cls, text in children if cls == 'Button'], ['OK'])
                    x, y, w, h = (int(v) for v in [c for c in lines if c[0] == 'icon'][0][1].split())
                    self.assertEqual((w, h), (32, 32))
                    # The error icon is the red one.
                    self.assertGreater(red_share(x, y, w, h, desk.display), 0.3)

                    self.assertEqual(desk.run([PROBE, 'Error', 'link']).returncode, 0)
                    wait_until(lambda: opened.exists() and opened.read_text() == PAGE + '\n', 30,
                               'the download page to be opened')

                    pressed = desk.run([PROBE, 'Error', 'press:OK', 'gone'])
                    self.assertEqual(pressed.returncode, 0, pressed.stderr + host_report())
                    self.assertEqual(host.wait(timeout=30), 0, host_report())
                    self.assertEqual(out.read_text(), 'closed\n')
                finally:
                    if host.poll() is None:
                        host.kill()
                        host.wait()

if __name__ == '__main__':
    HOST, PROBE, PREFIX = sys.argv[1:4]
    unittest.main(argv=[sys.argv[0], '-v'])
