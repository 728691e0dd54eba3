#!/usr/bin/python3
"""End-to-end tests of the real velto binaries in a real window.

Each test gets its own Xvfb, private session bus with a mock
StatusNotifierWatcher, and simulated Bluetooth (tools/sim-bluetooth); tests
that need window state also run openbox. The page is driven through
WebKitWebDriver attached to velto-automation; tests that need no page drive
the shipped velto itself. Binaries come from VELTO_APP and
VELTO_AUTOMATION_APP (set by CTest).
"""

import os
import signal
import subprocess
import sys
import time
import unittest
from pathlib import Path

import dbus

sys.path.insert(0, str(Path(__file__).resolve().parent))
from harness import APP_URL, AUDIO_SOURCE, Desktop, wait_until  # noqa: E402

APP = Path(os.environ.get('VELTO_APP', 'build/default/velto'))
AUTOMATION_APP = Path(os.environ.get('VELTO_AUTOMATION_APP', 'build/default/velto-automation'))
POLL_MS = 2000  # the page's status poll period

# A phone that is paired but cannot send audio (no Audio Source UUID).
NO_AUDIO_PHONE = 'Nokia Phone'

NAMES = "return [...document.querySelectorAll('.device-name')].map(e => e.textContent)"
STATUS_OF = """
  const item = [...document.querySelectorAll('.device-item')]
      .find(i => i.querySelector('.device-name').textContent === arguments[0]);
  return item ? item.querySelector('.device-status').textContent.trim() : null;
"""
# Runs window.velto.invoke and reports how the promise settled, and the
# type of the value, so a rejection with an Error is told apart from one
# with a text.
INVOKE = """
  const done = arguments[arguments.length - 1];
  window.velto.invoke(arguments[0], arguments[1]).then(
      v => done({settled: 'resolved', type: typeof v, value: v}),
      e => done({settled: 'rejected', type: typeof e, value: e instanceof Error ? 'Error: ' + e.message : e}));
"""


def listen_button(name):
    return (f"//div[contains(@class,'device-item')][.//span[@class='device-name' and text()='{name}']]"
            "//button[contains(@class,'listen-btn')]")


class AppTestCase(unittest.TestCase):
    window_manager = False
    devices = [f'{NO_AUDIO_PHONE}|no-audio']

    def start(self, binary=AUTOMATION_APP, automation=True, open_page=True):
        self.desktop = Desktop(window_manager=self.window_manager, devices=self.devices, with_defaults=True)
        self.addCleanup(self.desktop.close)
        self.desktop.launch(binary, automation=automation)
        if automation and open_page:
            self.desktop.open_app_page()
        return self.desktop

    @property
    def driver(self):
        return self.desktop.driver

    def status(self, name):
        return self.driver.execute(STATUS_OF, name)

    def invoke(self, name, args):
        return self.driver.execute_async(INVOKE, name, args)

    def device_path(self, name):
        return self.desktop.bluetooth.devices()[name]


class DeviceListTest(AppTestCase):
    def test_page_lists_the_mocks_phones_tablets_and_computers(self):
        self.start()
        # The headset and the car kit of the mock are not phones, tablets or computers.
        self.assertEqual(sorted(self.driver.execute(NAMES)),
                         sorted(['Pixel 8 Phone', 'iPad Air', 'MacBook Pro', NO_AUDIO_PHONE]))
        self.assertEqual(self.status('Pixel 8 Phone'), 'Connected')
        self.assertEqual(self.status('iPad Air'), 'Not connected')

    def test_listen_connects_the_profile_the_poll_keeps_it_and_stop_disconnects(self):
        self.start()
        path = self.device_path('iPad Air')
        self.driver.click(self.driver.find(listen_button('iPad Air')))
        wait_until(lambda: self.desktop.bluetooth.calls(path, 'ConnectProfile'), 10, 'ConnectProfile')
        self.assertEqual(self.desktop.bluetooth.calls(path, 'ConnectProfile'), [[AUDIO_SOURCE]])
        self.assertEqual(self.status('iPad Air'), 'Listening...')
        self.assertEqual(self.invoke('get_connection_status', {}),
                         {'settled': 'resolved', 'type': 'string', 'value': 'Active'})
        # Observation window, not synchronisation: over more than one poll
        # period the page's own poll must leave the mark in place.
        time.sleep(POLL_MS * 1.5 / 1000)
        self.assertEqual(self.status('iPad Air'), 'Listening...')

        self.driver.click(self.driver.find(listen_button('iPad Air')))
        wait_until(lambda: self.desktop.bluetooth.calls(path, 'DisconnectProfile'), 10, 'DisconnectProfile')
        self.assertEqual(self.desktop.bluetooth.calls(path, 'DisconnectProfile'), [[AUDIO_SOURCE]])
        wait_until(lambda: self.status('iPad Air') == 'Not connected', 5, 'the mark to go')
        self.assertEqual(self.driver.text(self.driver.find(listen_button('iPad Air'))), 'Listen')

    def test_listen_on_a_device_that_cannot_send_audio_is_cleared_by_the_next_poll(self):
        self.start()
        path = self.device_path(NO_AUDIO_PHONE)
        self.driver.click(self.driver.find(listen_button(NO_AUDIO_PHONE)))
        self.assertEqual(self.status(NO_AUDIO_PHONE), 'Listening...')
        wait_until(lambda: self.status(NO_AUDIO_PHONE) == 'Not connected', POLL_MS / 1000 + 5,
                   'the poll to clear the mark')
        self.assertEqual(self.desktop.bluetooth.calls(path, 'ConnectProfile'), [])


class BridgeTest(AppTestCase):
    def test_invoke_resolves_with_values_and_rejects_with_the_failure_text(self):
        self.start()
        cases = [
            ('greet', {'name': 'Ada'}, 'resolved', "Hello, Ada! You've been greeted from C++!"),
            ('Greet', {'name': 'Ada'}, 'rejected', 'Command Greet not found'),
            ('greet', {}, 'rejected',
             'invalid args `name` for command `greet`: command greet missing required key name'),
            ('listen_to_device', {}, 'rejected',
             'invalid args `id` for command `listen_to_device`: command listen_to_device missing required key id'),
            ('get_connection_status', {'ignored': 1}, 'resolved', None),
        ]
        for name, args, settled, value in cases:
            with self.subTest(name=name, args=args):
                result = self.invoke(name, args)
                self.assertEqual(result['settled'], settled)
                self.assertEqual(result['value'], value)
                if value is not None:
                    self.assertEqual(result['type'], 'string')

    def test_a_page_of_another_origin_gets_no_answers(self):
        self.start(open_page=False)  # the test variant starts on about:blank
        self.assertEqual(self.driver.url(), 'about:blank')
        self.assertEqual(self.driver.execute('return typeof window.velto'), 'undefined')
        posted = self.driver.execute_async("""
          const done = arguments[0];
          window.webkit.messageHandlers.velto.postMessage({name: 'greet', args: {name: 'x'}})
              .then(v => done({settled: 'resolved', value: v}), e => done({settled: 'rejected'}));
        """)
        self.assertEqual(posted, {'settled': 'rejected'})

    def test_assets_are_served_from_the_embedded_table_with_their_types(self):
        self.start()
        fetched = self.driver.execute_async("""
          const done = arguments[0];
          const get = async (path) => {
            const r = await fetch(path);
            return {status: r.status, type: r.headers.get('Content-Type'), body: await r.text()};
          };
          const image = (src) => new Promise((resolve) => {
            const img = new Image();
            img.onload = () => resolve('loaded');
            img.onerror = () => resolve('refused');
            img.src = src;
          });
          const script = document.querySelector('script[type=module]').getAttribute('src');
          Promise.all([get('/'), get('/devices'), get(script),
                       image('velto://localhost/velto.svg'), image('velto://elsewhere/velto.svg')]).then(
              ([root, devices, js, here, elsewhere]) => done({root, devices, js, script, here, elsewhere}),
              e => done({error: String(e)}));
        """)
        self.assertNotIn('error', fetched)
        self.assertRegex(fetched['script'], r'^/assets/index-.*\.js$')
        self.assertEqual((fetched['root']['status'], fetched['root']['type']), (200, 'text/html'))
        self.assertIn('<div id="root">', fetched['root']['body'])
        # A path the table lacks gets the document itself.
        self.assertEqual(fetched['devices'], fetched['root'])
        self.assertEqual((fetched['js']['status'], fetched['js']['type']), (200, 'text/javascript'))
        # Only the host localhost is served.
        self.assertEqual((fetched['here'], fetched['elsewhere']), ('loaded', 'refused'))

    def test_reloading_while_calls_are_pending_loads_the_page_and_answers_again(self):
        self.start()
        bluez = self.desktop.bluetooth.bluez_pid()
        # A stopped BlueZ keeps every listing waiting in its worker.
        os.kill(bluez, signal.SIGSTOP)
        try:
            self.driver.execute("""
              window.pending = 0;
              for (let i = 0; i < 3; i++) {
                window.pending++;
                window.velto.invoke('list_bluetooth_devices', {}).finally(() => window.pending--);
              }""")
            self.driver.refresh()
            self.assertEqual(self.driver.url(), APP_URL)
            self.assertIsNone(self.driver.execute('return window.pending ?? null'))  # a fresh document
            self.assertEqual(self.invoke('greet', {'name': 'again'})['settled'], 'resolved')
        finally:
            os.kill(bluez, signal.SIGCONT)
        # The old page's listings now finish; only the new page's list shows.
        wait_until(lambda: len(self.driver.execute(NAMES)) == 4, 15, 'the device list after the reload')
        self.driver.refresh()
        wait_until(lambda: len(self.driver.execute(NAMES)) == 4, 15, 'the device list after a second reload')
        self.assertIsNone(self.desktop.app.poll())


class NavigationTest(AppTestCase):
    def test_outside_addresses_are_refused_and_followed_links_go_to_the_system(self):
        self.start(open_page=False)
        opened = self.desktop.install_link_recorder()
        self.desktop.open_app_page()
        self.driver.execute("window.marker = 'still here'")
        # A script may not take the view elsewhere, nor open the browser.
        self.driver.execute("location.href = 'https://example.com/scripted'")
        links = [('https://example.com/followed', ''), ('mailto:someone@example.com', '_blank')]
        for href, target in links:
            link = self.driver.execute("""
              const a = document.createElement('a');
              a.href = arguments[0]; a.target = arguments[1]; a.textContent = 'outside';
              a.style = 'position:fixed; top:0; left:0; z-index:9; padding:20px; background:#fff';
              document.body.append(a);
              return a;""", href, target)
            self.driver.click(link['element-6066-11e4-a52e-4f735466cecf'])
            wait_until(lambda: opened.exists() and href in opened.read_text(), 10, f'{href} handed to the system')
            self.driver.execute('arguments[0].remove()', link)
        self.assertEqual(opened.read_text().split(), [href for href, _ in links])
        self.assertEqual(self.driver.url(), APP_URL)
        self.assertEqual(self.driver.execute('return window.marker'), 'still here')
        self.assertEqual(len(self.driver.window_handles()), 1)


class WindowTest(AppTestCase):
    window_manager = True

    def props(self, wid, *names):
        return self.desktop.x(['xprop', '-id', wid, *names])

    def test_window_is_800_by_600_fixed_titled_with_icon_and_focus(self):
        self.start(APP, automation=False)
        wid = self.desktop.app_window()
        info = self.desktop.x(['xwininfo', '-id', wid])
        self.assertIn('Width: 800', info)
        self.assertIn('Height: 600', info)
        hints = self.props(wid, 'WM_NORMAL_HINTS')
        self.assertIn('program specified minimum size: 800 by 600', hints)
        self.assertIn('program specified maximum size: 800 by 600', hints)
        self.assertIn('_NET_WM_NAME(UTF8_STRING) = "velto"', self.props(wid, '_NET_WM_NAME'))
        actions = self.props(wid, '_NET_WM_ALLOWED_ACTIONS')
        for allowed in ('_NET_WM_ACTION_MINIMIZE', '_NET_WM_ACTION_CLOSE'):
            self.assertIn(allowed, actions)
        for refused in ('_NET_WM_ACTION_MAXIMIZE_HORZ', '_NET_WM_ACTION_MAXIMIZE_VERT', '_NET_WM_ACTION_RESIZE'):
            self.assertNotIn(refused, actions)
        self.assertIn('Icon (32 x 32)', self.props(wid, '_NET_WM_ICON'))
        self.assertNotIn('_NET_WM_STATE_SKIP_TASKBAR', self.props(wid, '_NET_WM_STATE'))
        wait_until(lambda: int(wid) == int(self.desktop.x(['xdotool', 'getactivewindow']).strip() or 0), 10,
                   'the window to have the focus')

    def test_shipped_binary_opens_the_page_itself(self):
        self.start(APP, automation=False)
        wid = self.desktop.app_window()
        # The page's dark background, left of and below its card; a view
        # that loaded nothing, or an error page, is light.
        corners = [(20, 20), (780, 580)]
        wait_until(lambda: all(max(rgb) < 80 for rgb in self.desktop.pixels(wid, corners)), 15,
                   'the page to be drawn')

    def test_zoom_keys_and_ctrl_wheel_reach_the_page_without_zooming(self):
        self.start()
        wid = self.desktop.app_window()
        self.driver.execute("""
          window.seen = [];
          addEventListener('keydown', e => { if (e.ctrlKey && e.key !== 'Control') seen.push(e.key); });
          addEventListener('wheel', e => { if (e.ctrlKey) seen.push('wheel'); });""")
        self.desktop.x(['xdotool', 'windowactivate', '--sync', wid])
        self.desktop.x(['xdotool', 'mousemove', '--window', wid, '400', '500'])
        self.desktop.x(['xdotool', 'key', 'ctrl+plus', 'ctrl+minus', 'ctrl+0', 'ctrl+KP_Add'])

        def wheel_seen():
            # Resent until seen: the first synthetic wheel can land before
            # the view takes pointer input.
            self.desktop.x(['xdotool', 'mousemove', '--window', wid, '400', '500'])
            self.desktop.x(['xdotool', 'keydown', 'ctrl', 'click', '4', 'keyup', 'ctrl'])
            return 'wheel' in self.driver.execute('return seen')
        wait_until(wheel_seen, 10, 'ctrl and the wheel to reach the page')
        self.assertEqual(self.driver.execute('return [innerWidth, innerHeight, devicePixelRatio]'), [800, 600, 1])

    def test_minimised_window_is_restored_by_the_tray_activate(self):
        self.start(APP, automation=False)
        session = self.desktop.session
        wid = self.desktop.app_window()
        name = wait_until(lambda: session.tray_name(self.desktop.app.pid), 10, 'the tray item')
        self.desktop.x(['xdotool', 'windowminimize', wid])
        wait_until(lambda: 'Iconic' in self.props(wid, 'WM_STATE'), 10, 'the window to be minimised')
        session.tray(name).Activate(0, 0, timeout=10)
        wait_until(lambda: 'Normal' in self.props(wid, 'WM_STATE'), 10, 'the window to be restored')
        wait_until(lambda: int(wid) == int(self.desktop.x(['xdotool', 'getactivewindow'], check=False).strip() or 0),
                   10, 'the restored window to have the focus')


class ExitTest(AppTestCase):
    window_manager = True

    def click_quit(self, name):
        session = self.desktop.session
        quit_id = session.menu_item_id(name, 'Quit')
        try:
            session.tray(name, 'com.canonical.dbusmenu', '/MenuBar').Event(
                quit_id, 'clicked', dbus.String('', variant_level=1), dbus.UInt32(0), timeout=5)
        except dbus.exceptions.DBusException:
            pass  # the app may be gone before it answers

    def test_quit_in_the_tray_menu_exits_0_and_removes_the_item(self):
        self.start(APP, automation=False)
        session = self.desktop.session
        pid = self.desktop.app.pid
        name = wait_until(lambda: session.tray_name(pid), 10, 'the tray item')
        wait_until(lambda: name in session.registrations() or '/StatusNotifierItem' in session.registrations(), 10,
                   'the registration with the watcher')
        self.click_quit(name)
        self.assertEqual(self.desktop.wait_exit(), 0)
        wait_until(lambda: session.tray_name(pid) is None, 10, 'the item to leave the bus')

    def test_a_second_start_is_an_independent_instance(self):
        self.start(APP, automation=False)
        session = self.desktop.session
        first = self.desktop.app
        second = subprocess.Popen([str(APP)], env=self.desktop.env(), stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        self.addCleanup(lambda: second.poll() is None and (second.kill(), second.wait(timeout=10)))
        first_name = wait_until(lambda: session.tray_name(first.pid), 10, 'the first tray item')
        second_name = wait_until(lambda: session.tray_name(second.pid), 10, 'the second tray item')
        windows = self.desktop.x(['xdotool', 'search', '--onlyvisible', '--name', '^velto$'])
        self.assertEqual(len(windows.split()), 2)
        self.click_quit(second_name)
        self.assertEqual(second.wait(timeout=15), 0)
        self.assertIsNone(first.poll())
        self.assertEqual(session.tray_name(first.pid), first_name)

    def test_closing_the_window_while_listening_exits_0(self):
        self.start()
        session = self.desktop.session
        pid = self.desktop.app.pid
        wait_until(lambda: session.tray_name(pid), 10, 'the tray item')
        path = self.device_path('iPad Air')
        self.driver.click(self.driver.find(listen_button('iPad Air')))
        wait_until(lambda: self.desktop.bluetooth.calls(path, 'ConnectProfile'), 10, 'ConnectProfile')
        wid = self.desktop.app_window()
        self.desktop.x(['wmctrl', '-i', '-c', wid])
        self.assertEqual(self.desktop.wait_exit(), 0)
        wait_until(lambda: session.tray_name(pid) is None, 10, 'the item to leave the bus')


class BinaryTest(unittest.TestCase):
    def test_a_fatal_start_failure_exits_101_with_one_line(self):
        # No display: the shell cannot be built.
        env = {'PATH': os.environ.get('PATH', '/usr/bin:/bin'), 'HOME': '/nonexistent', 'GDK_BACKEND': 'x11'}
        result = subprocess.run([str(APP)], env=env, capture_output=True, text=True, timeout=30)
        self.assertEqual(result.returncode, 101)
        self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)


    def test_only_the_test_variant_can_allow_automation(self):
        symbol = 'webkit_web_context_set_automation_allowed'
        for binary, expected in [(APP, False), (AUTOMATION_APP, True)]:
            with self.subTest(binary=binary.name):
                out = subprocess.run(['nm', '-D', '--undefined-only', str(binary)], capture_output=True,
                                     text=True, timeout=30, check=True).stdout
                self.assertEqual(symbol in out, expected)


if __name__ == '__main__':
    unittest.main()
