"""The missing-WebView2 dialog as a user meets it: found on the display by
its title, its texts read, its link followed, OK pressed.

usage: webview2_dialog_test.py <dialog_host.exe> <window_probe.exe> <wine prefix>
"""
import os
import stat
import sys
import tempfile
import unittest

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
            opened = os.path.join(bin_dir, 'opened.txt')
            opener = os.path.join(bin_dir, 'xdg-open')
            with open(opener, 'w') as f:
                f.write(f'#!/bin/sh\nprintf "%s\\n" "$@" >> "{opened}"\n')
            os.chmod(opener, stat.S_IRWXU)
            with WineDesktop(PREFIX) as desk:
                env = desk.env(PATH=bin_dir + os.pathsep + os.environ['PATH'])
                host = desk.start([HOST], env=env, stdin=None)
                try:
                    listing = desk.run([PROBE, 'Error', 'list', 'icon'])
                    self.assertEqual(listing.returncode, 0, listing.stderr)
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
                    wait_until(lambda: os.path.exists(opened) and open(opened).read() == PAGE + '\n', 30,
                               'the download page to be opened')

                    pressed = desk.run([PROBE, 'Error', 'press:OK', 'gone'])
                    self.assertEqual(pressed.returncode, 0, pressed.stderr)
                    # A line and the exit, not the end of the pipe: Wine's
                    # helpers may hold it open.
                    self.assertEqual(host.stdout.readline(), 'closed\n')
                    self.assertEqual(host.wait(timeout=30), 0)
                finally:
                    if host.poll() is None:
                        host.kill()
                        host.wait()
                    host.stdout.close()


if __name__ == '__main__':
    HOST, PROBE, PREFIX = sys.argv[1:4]
    unittest.main(argv=[sys.argv[0], '-v'])
