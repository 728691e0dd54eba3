"""The tray against Wine's real notification area: tray_probe hosts it
like velto's main thread; this test clicks the icon on the X display and
asks the probe what became of its window.

usage: tray_test.py <tray_probe.exe> <wine prefix> <icons/32x32.png>
"""
import struct
import subprocess
import sys
import unittest
import zlib

from wine_desktop import WineDesktop, wait_until

PROBE = PREFIX = ICON_PNG = None
desk = None
# A left click on the icon runs the window steps three times: for the press,
# for the release, and for the NIN_SELECT that the notification area sends
# after the release (version 4 icons). Each later run finds the window
# already restored, shown and focused.
PER_CLICK = 3


def setUpModule():
    global desk
    desk = unittest.enterModuleContext(WineDesktop(PREFIX))


class Probe:
    def __init__(self):
        self.proc = desk.start([PROBE])
        first = self.proc.stdout.readline().strip()
        assert first == 'ready', f'tray_probe: {first!r}'

    def ask(self, command):
        self.proc.stdin.write(command + '\n')
        self.proc.stdin.flush()
        reply = self.proc.stdout.readline().rstrip('\n')
        extra = 0
        if reply.startswith('menu ') and reply != 'menu none':
            extra = int(reply.split()[1])
        elif reply.startswith('icon ') and reply != 'icon none':
            extra = 1
        for _ in range(extra):
            reply += '\n' + self.proc.stdout.readline().rstrip('\n')
        return reply

    def state(self):
        fields = self.ask('state').split()[1:]
        return {k: int(v) for k, v in (f.split('=') for f in fields)}

    def until_lookups(self, count):
        return wait_until(lambda: (s := self.state())['lookups'] >= count and s, 30, f'{count} window lookups')

    def menu(self):
        lines = self.ask('menu').splitlines()
        items = []
        for line in lines[1:]:
            _, text, flags, rect = line.split('\t')
            items.append((text, flags, tuple(int(v) for v in rect.split())))
        return items

    def close(self):
        # Ended the way velto ends, so that no icon is left for the next test.
        if self.proc.poll() is None:
            self.ask('exit 0')
            try:
                self.proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stdin.close()
        self.proc.stdout.close()


def icon_spot():
    # One icon in Wine's tray: it sits at the left end, one small-icon cell wide.
    x, y, _, height = wait_until(desk.tray_window, 30, 'the tray icon on the display')
    return x + height // 2, y + height // 2


def click_item(items, text):
    for item_text, _, (x, y, w, h) in items:
        if item_text == text:
            desk.click(x + w // 2, y + h // 2)
            return
    raise AssertionError(f'no menu item {text!r} in {items}')


def png_rgba(path):
    """Pixels of an 8-bit RGBA, non-interlaced PNG (what tools/make-icons writes)."""
    with open(path, 'rb') as f:
        data = f.read()
    pos, idat, size = 8, b'', None
    while pos < len(data):
        length, kind = struct.unpack('>I4s', data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b'IHDR':
            size = struct.unpack('>IIBBBBB', body)
        elif kind == b'IDAT':
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = size
    assert (depth, colour, interlace) == (8, 6, 0), size
    raw, stride, out, prev = zlib.decompress(idat), width * 4, bytearray(), bytearray(width * 4)
    for row in range(height):
        kind, line = raw[row * (stride + 1)], bytearray(raw[row * (stride + 1) + 1:(row + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 4] if i >= 4 else 0
            b = prev[i]
            c = prev[i - 4] if i >= 4 else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        out += line
        prev = line
    return width, height, bytes(out)


class TrayTest(unittest.TestCase):
    def setUp(self):
        wait_until(lambda: desk.tray_window() is None, 30, 'an empty notification area')
        self.probe = Probe()
        self.addCleanup(self.probe.close)

    def test_icon_is_the_application_icon(self):
        header, pixels = self.probe.ask('icon').split('\n')
        self.assertEqual(header, 'icon 32 32 32 alpha')
        width, height, rgba = png_rgba(ICON_PNG)
        self.assertEqual((width, height), (32, 32))
        bgra = bytes.fromhex(pixels)
        self.assertEqual(len(bgra), len(rgba))
        worst = 0
        for i in range(0, len(rgba), 4):
            if rgba[i + 3] == 0:
                self.assertEqual(bgra[i + 3], 0, f'pixel {i // 4} should be clear')
                continue
            expected = (rgba[i + 2], rgba[i + 1], rgba[i], rgba[i + 3])
            worst = max(worst, *(abs(a - b) for a, b in zip(bgra[i:i + 4], expected)))
        self.assertLessEqual(worst, 1, 'icon pixels differ from icons/32x32.png')

    def test_left_press_and_release_each_restore_show_and_focus(self):
        self.assertEqual(self.probe.ask('minimize').split()[1], 'iconic=1')
        self.assertIn('foreground=0', self.probe.ask('other'))
        desk.click(*icon_spot())
        state = self.probe.until_lookups(PER_CLICK)
        self.assertEqual(state, {'iconic': 0, 'visible': 1, 'foreground': 1, 'lookups': PER_CLICK})

        # A double click: press, release (and select), double click, release
        # (and select); the double click itself adds nothing.
        double = PER_CLICK + 2 * PER_CLICK - 1
        desk.click(*icon_spot(), repeat=2)
        self.assertEqual(self.probe.until_lookups(double)['lookups'], double)
        # Middle and right buttons do nothing: a left click behind them must
        # find the count where these two left it.
        desk.click(*icon_spot(), button=2)
        desk.click(*icon_spot())
        self.assertEqual(self.probe.until_lookups(double + PER_CLICK)['lookups'], double + PER_CLICK)

    def test_keyboard_selection_restores_shows_and_focuses(self):
        # Win+B, the arrows and Enter reach the icon as NIN_KEYSELECT; the
        # shell's own NIN_SELECT is handled the same way.
        for count, command in enumerate(('keyselect', 'select'), start=1):
            with self.subTest(command):
                self.assertEqual(self.probe.ask('minimize').split()[1], 'iconic=1')
                self.assertIn('foreground=0', self.probe.ask('other'))
                fields = self.probe.ask(command).split()[1:]
                self.assertEqual(dict(f.split('=') for f in fields),
                                 {'iconic': '0', 'visible': '1', 'foreground': '1', 'lookups': str(count)})

    def test_end_of_session_removes_the_icon(self):
        wait_until(desk.tray_window, 30, 'the tray icon')
        self.assertEqual(self.probe.ask('end-session'), 'ok')
        wait_until(lambda: desk.tray_window() is None, 30, 'the icon to leave the notification area')
        self.assertIsNone(self.probe.proc.poll(), 'the probe should still run')

    def test_later_steps_run_when_restoring_fails(self):
        self.probe.ask('refuse-restore')
        self.probe.ask('minimize')
        self.assertIn('foreground=0', self.probe.ask('other'))
        desk.click(*icon_spot())
        state = self.probe.until_lookups(PER_CLICK)
        self.assertEqual(state, {'iconic': 1, 'visible': 1, 'foreground': 1, 'lookups': PER_CLICK})

    def test_right_click_opens_the_menu_and_a_click_elsewhere_closes_it(self):
        self.probe.ask('minimize')
        desk.click(*icon_spot(), button=3)
        items = wait_until(self.probe.menu, 30, 'the tray menu')
        self.assertEqual([(text, flags) for text, flags, _ in items], [('Show', 'string'), ('Quit', 'string')])
        self.assertEqual(self.probe.state(), {'iconic': 1, 'visible': 1, 'foreground': 0, 'lookups': 0})
        desk.click(900, 900)  # the bare desktop
        wait_until(lambda: self.probe.ask('menu') == 'menu none', 30, 'the menu to close')
        self.assertEqual(self.probe.state()['lookups'], 0)

    def test_show_shows_and_focuses_without_restoring(self):
        self.probe.ask('minimize')
        self.assertIn('foreground=0', self.probe.ask('other'))
        desk.click(*icon_spot(), button=3)
        click_item(wait_until(self.probe.menu, 30, 'the tray menu'), 'Show')
        state = self.probe.until_lookups(1)
        self.assertEqual(state, {'iconic': 1, 'visible': 1, 'foreground': 1, 'lookups': 1})

    def test_quit_exits_zero_and_removes_the_icon(self):
        self.probe.ask('minimize')
        desk.click(*icon_spot(), button=3)
        click_item(wait_until(self.probe.menu, 30, 'the tray menu'), 'Quit')
        self.assertEqual(self.probe.proc.wait(timeout=30), 0)
        wait_until(lambda: desk.tray_window() is None, 30, 'the icon to leave the notification area')

    def test_icon_comes_back_when_the_taskbar_is_created_again(self):
        wait_until(desk.tray_window, 30, 'the tray icon')
        self.assertEqual(self.probe.ask('forget-icon'), 'ok')
        wait_until(lambda: desk.tray_window() is None, 30, 'the icon to be gone')
        self.assertEqual(self.probe.ask('taskbar-created'), 'ok')
        self.probe.ask('minimize')
        desk.click(*icon_spot())  # icon_spot waits for the icon to be back
        self.assertEqual(self.probe.until_lookups(2)['iconic'], 0)

    def test_handlers_do_nothing_once_the_window_is_gone_and_the_tray_removes_its_icon(self):
        self.assertEqual(self.probe.ask('close')[:len('state iconic=0 visible=0')], 'state iconic=0 visible=0')
        desk.click(*icon_spot())
        self.assertEqual(self.probe.until_lookups(PER_CLICK)['lookups'], PER_CLICK)
        self.assertEqual(self.probe.ask('untray'), 'ok')
        wait_until(lambda: desk.tray_window() is None, 30, 'the icon to leave the notification area')
        self.assertIsNone(self.probe.proc.poll(), 'the probe should still run')


if __name__ == '__main__':
    PROBE, PREFIX, ICON_PNG = sys.argv[1:4]
    unittest.main(argv=[sys.argv[0], '-v'])
