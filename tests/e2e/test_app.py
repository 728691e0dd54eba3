#!/usr/bin/python3
"""End-to-end tests of the real velto binaries in a real window.

Each test gets its own Xvfb, private session bus with a mock
StatusNotifierWatcher, and simulated Bluetooth (tools/sim-bluetooth); tests
that need window state also run openbox. The page is driven through
WebKitWebDriver attached to velto-automation; tests that need no page drive
the shipped velto itself. Binaries come from VELTO_APP and
VELTO_AUTOMATION_APP (set by CTest).
"""

import http.server
import os
import re
import signal
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from pathlib import Path

import dbus

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / 'tools'))
from desktop import HarnessError, commands, page  # noqa: E402
from desktop.desktop import APP_URL, Desktop  # noqa: E402
from desktop.images import Image  # noqa: E402
from desktop.processes import alive, children, free_port, port_open, process_name  # noqa: E402
from desktop.provider import Provider  # noqa: E402
from desktop.sim_bluetooth import AUDIO_SOURCE  # noqa: E402
from desktop.waiting import wait_until  # noqa: E402
from desktop.webdriver import ELEMENT  # noqa: E402

APP = Path(os.environ.get('VELTO_APP', 'build/default/velto'))
AUTOMATION_APP = Path(os.environ.get('VELTO_AUTOMATION_APP', 'build/default/velto-automation'))
POLL_MS = 2000  # the page's status poll period
# Bounds a wait for the first drawing of the page; a busy machine can take
# seconds to start the sandboxed web process.
PAGE_DRAWN_TIMEOUT = 60

# A phone that is paired but cannot send audio (no Audio Source UUID).
NO_AUDIO_PHONE = 'Nokia Phone'

# Posts `arguments[0]` to the bridge's message handler of the frame the
# script runs in, as a script that does not hold the page's token would.
POST_DIRECTLY = """
  const done = arguments[arguments.length - 1];
  const handler = window.webkit && window.webkit.messageHandlers.velto;
  if (!handler) return done({settled: 'no handler'});
  handler.postMessage(arguments[0]).then(
      v => done({settled: 'resolved', value: v}), e => done({settled: 'rejected', value: String(e)}));
"""


def waits_on_one_descriptor(pid):
    """Whether the main thread of `pid` waits without end on a single
    descriptor (poll(fds, 1, -1)): a blocking read of a bus, not the main
    loop, which polls several."""
    try:
        fields = Path(f'/proc/{pid}/syscall').read_text().split()
    except OSError:
        return False
    return fields[:1] == ['7'] and fields[2:3] == ['0x1'] and fields[3:4] == ['0xffffffff']  # -1 as an int


class AppTestCase(unittest.TestCase):
    window_manager = False
    wayland = False  # under weston instead of Xvfb
    devices = [f'{NO_AUDIO_PHONE}|no-audio']

    def start(self, binary=AUTOMATION_APP, automation=True, open_page=True, extra_env=None):
        self.desktop = Desktop(window_manager=self.window_manager, devices=self.devices, with_defaults=True,
                               wayland=self.wayland)
        self.addCleanup(self.desktop.close)
        self.desktop.launch(binary, automation=automation, extra_env=extra_env)
        if automation and open_page:
            self.desktop.open_app_page()
        return self.desktop

    @property
    def driver(self):
        return self.desktop.driver

    def status(self, name):
        return page.status(self.driver, name)

    def listen_button(self, name):
        return page.listen_button(self.driver, name)

    def device_names(self):
        return page.device_names(self.driver)

    def open_commands(self):
        commands.open_commands(self.driver)

    def invoke(self, name, args):
        """A raw call; the commands document must be open."""
        return commands.call(self.driver, name, args)

    def device_path(self, name):
        return self.desktop.bluetooth.devices()[name]

    def guard_of(self, app):
        """The process id of the guard that `app` forked as it started."""
        return wait_until(lambda: [p for p in children(app.pid) if process_name(p) == 'velto-guard'], 10,
                          "velto's guard")[0]


class DeviceListTest(AppTestCase):
    def test_page_lists_the_mocks_phones_tablets_and_computers(self):
        self.start()
        # The headset and the car kit of the mock are not phones, tablets or computers.
        self.assertEqual(sorted(self.device_names()),
                         sorted(['Pixel 8 Phone', 'iPad Air', 'MacBook Pro', NO_AUDIO_PHONE]))
        self.assertEqual(self.status('Pixel 8 Phone'), 'Connected')
        self.assertEqual(self.status('iPad Air'), 'Not connected')

    def test_listen_connects_the_profile_the_poll_keeps_it_and_stop_disconnects(self):
        self.start()
        path = self.device_path('iPad Air')
        self.driver.click(self.listen_button('iPad Air'))
        wait_until(lambda: self.desktop.bluetooth.calls(path, 'ConnectProfile'), 10, 'ConnectProfile')
        self.assertEqual(self.desktop.bluetooth.calls(path, 'ConnectProfile'), [[AUDIO_SOURCE]])
        self.assertEqual(self.status('iPad Air'), 'Listening...')
        self.assertIn(path, self.desktop.bluetooth.connected())
        # Observation window, not synchronisation: over more than one poll
        # period the page's own poll must leave the mark in place.
        time.sleep(POLL_MS * 1.5 / 1000)
        self.assertEqual(self.status('iPad Air'), 'Listening...')

        self.driver.click(self.listen_button('iPad Air'))
        wait_until(lambda: self.desktop.bluetooth.calls(path, 'DisconnectProfile'), 10, 'DisconnectProfile')
        self.assertEqual(self.desktop.bluetooth.calls(path, 'DisconnectProfile'), [[AUDIO_SOURCE]])
        wait_until(lambda: self.status('iPad Air') == 'Not connected', 5, 'the mark to go')
        self.assertEqual(self.driver.text(self.listen_button('iPad Air')), 'Listen')

    def test_listen_on_a_device_that_cannot_send_audio_is_cleared_by_the_next_poll(self):
        self.start()
        path = self.device_path(NO_AUDIO_PHONE)
        self.driver.click(self.listen_button(NO_AUDIO_PHONE))
        self.assertEqual(self.status(NO_AUDIO_PHONE), 'Listening...')
        wait_until(lambda: self.status(NO_AUDIO_PHONE) == 'Not connected', POLL_MS / 1000 + 5,
                   'the poll to clear the mark')
        self.assertEqual(self.desktop.bluetooth.calls(path, 'ConnectProfile'), [])


class ConnectionLifeTest(AppTestCase):
    """The mark follows the connection: it goes when the device ends the
    connection from its side, and stays while a slow BlueZ looks the device
    up and connects it; a page that is replaced takes the listening with it."""

    window_manager = True  # keys reach the window only with the focus

    def listen_until_connected(self, name):
        path = self.device_path(name)
        self.driver.click(self.listen_button(name))
        wait_until(lambda: path in self.desktop.bluetooth.connected(), 15, f'{name} to connect')
        self.assertEqual(self.status(name), 'Listening...')
        return path

    def test_a_drop_from_the_device_clears_the_mark_within_one_poll(self):
        self.start()
        for how in ('disconnect', 'out-of-range'):
            with self.subTest(how=how):
                path = self.listen_until_connected('iPad Air')
                self.assertTrue(self.desktop.bluetooth.drop(path, how))
                # The next poll answers null; a slack on top of the period
                # for a busy machine.
                wait_until(lambda: self.status('iPad Air') == 'Not connected', POLL_MS / 1000 + 3,
                           'the mark to go')
                self.assertEqual(self.driver.text(self.listen_button('iPad Air')), 'Listen')
                self.assertNotIn(path, self.desktop.bluetooth.connected())

    def test_a_slow_lookup_keeps_the_mark_and_then_plays(self):
        self.start()
        path = self.device_path('iPad Air')
        bluetooth = self.desktop.bluetooth
        # Lookup and connect take 2.5 s each: the polls meanwhile find the
        # listen under way.
        bluetooth.set_delays(2500, 2500)
        self.driver.click(self.listen_button('iPad Air'))
        clicked = time.monotonic()
        while path not in bluetooth.connected():
            self.assertEqual(self.status('iPad Air'), 'Listening...')
            self.assertLess(time.monotonic() - clicked, 30, 'the device never connected')
            time.sleep(0.05)  # pacing the checks, not waiting for anything
        self.assertGreater(time.monotonic() - clicked, POLL_MS / 1000, 'a poll came before the device played')
        bluetooth.set_delays(0, 0)
        self.assertEqual(self.status('iPad Air'), 'Listening...')
        self.assertEqual(bluetooth.calls(path, 'ConnectProfile'), [[AUDIO_SOURCE]])

    def test_a_reload_while_listening_leaves_nothing_connected(self):
        self.start()
        wid = self.desktop.app_window()
        path = self.listen_until_connected('iPad Air')
        # The view has no keys of its own that reload or leave the page.
        self.driver.execute("window.keys = []; addEventListener('keydown', e => keys.push(e.key))")
        self.desktop.x(['xdotool', 'windowactivate', '--sync', wid])
        self.desktop.x(['xdotool', 'key', '--delay', '50', 'F5', 'ctrl+r', 'ctrl+shift+r', 'alt+Left', 'BackSpace',
                        'alt+Home'])

        def last_key_seen():
            keys = self.driver.execute('return window.keys')
            return keys if 'Home' in keys else None
        # The same document saw every key, the last one too.
        keys = wait_until(last_key_seen, 15, 'the keys to reach the page')
        self.assertTrue({'F5', 'r', 'R', 'ArrowLeft', 'Backspace'} <= set(keys), keys)
        self.assertIn(path, self.desktop.bluetooth.connected())
        self.driver.refresh()
        wait_until(lambda: path not in self.desktop.bluetooth.connected(), 15, 'the disconnect')
        self.assertEqual(self.desktop.bluetooth.calls(path, 'DisconnectProfile'), [[AUDIO_SOURCE]])
        wait_until(lambda: page.device_list_shown(self.driver), 30, 'the reloaded page to list the devices')
        self.assertEqual(self.status('iPad Air'), 'Not connected')


class BridgeTest(AppTestCase):
    def test_invoke_resolves_with_values_and_rejects_with_the_failure_text(self):
        self.start(open_page=False)
        self.open_commands()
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

    def test_replies_arrive_as_the_router_wrote_them(self):
        self.start(open_page=False)
        self.open_commands()
        listed = self.driver.execute_async("""
          const done = arguments[0];
          window.veltoCommands.invoke('list_bluetooth_devices', '{}').then(
              text => done({text, keys: JSON.parse(text).value.map(e => Object.keys(e))}),
              e => done({error: String(e)}));
        """)
        self.assertNotIn('error', listed)
        self.assertEqual(len(listed['keys']), 4)
        for keys in listed['keys']:
            self.assertEqual(keys, ['id', 'name', 'type', 'connected', 'battery', 'ip'])
        self.assertRegex(listed['text'], r'^\{"ok":true,"value":\[\{"id":"/org/bluez/')
        # Every kind of character: controls, quotes, escapes, the line
        # separators JavaScript once refused, non-characters, astral planes.
        name = (''.join(chr(c) for c in range(0x80)) + '\u0085\u00a0é漢\u2028\u2029\ufeff\ufffe\uffff'
                '😀𝄞\U0010fffd')
        self.assertEqual(self.invoke('greet', {'name': name}),
                         {'settled': 'resolved', 'type': 'string',
                          'value': f"Hello, {name}! You've been greeted from C++!"})

    def test_calls_that_cannot_be_sent_settle_at_once(self):
        self.start(open_page=False)
        self.open_commands()
        # Each call races a bound that only a call that never settles reaches.
        results = self.driver.execute_async("""
          const done = arguments[0];
          const calls = {
            function: () => window.veltoCommands.invoke('greet', {name: () => 1}),
            symbol: () => window.veltoCommands.invoke('greet', Symbol('x')),
            node: () => window.veltoCommands.invoke('greet', document.body),
            proxy: () => window.veltoCommands.invoke('greet', new Proxy({}, {})),
            'name not text': () => window.veltoCommands.invoke(() => 1, '{}'),
            'broken JSON': () => window.veltoCommands.invoke('greet', '{"name": '),
          };
          const outcome = (call) => {
            let promise;
            try { promise = Promise.resolve(call()); } catch (e) { return Promise.resolve('threw'); }
            const bound = new Promise(r => setTimeout(() => r('never settled'), 5000));
            return Promise.race([promise.then(
                v => 'resolved ' + v, e => 'rejected ' + (typeof e) + ' ' + e), bound]);
          };
          const names = Object.keys(calls);
          Promise.all(names.map(n => outcome(calls[n]))).then(
              r => done(Object.fromEntries(names.map((n, i) => [n, r[i]]))));
        """)
        not_text = 'rejected string velto.invoke takes a command name and its arguments as JSON text'
        for case in ('function', 'symbol', 'node', 'proxy', 'name not text'):
            self.assertEqual(results[case], not_text, case)
        self.assertRegex(results['broken JSON'],
                         r'^resolved \{"ok":false,"value":"invalid args `name` for command `greet`: ')

    def test_only_the_page_itself_reaches_the_commands_not_its_frames(self):
        self.start()
        frames = self.driver.execute_async("""
          const done = arguments[0];
          const make = (sandbox) => new Promise(resolve => {
            const frame = document.createElement('iframe');
            if (sandbox) frame.setAttribute('sandbox', 'allow-scripts');
            frame.onload = () => resolve(frame);
            frame.src = '/';
            document.body.append(frame);
          });
          Promise.all([make(false), make(true)]).then(done);
        """)
        call = {'token': 'a guess', 'name': 'greet', 'args': '{"name":"x"}'}
        for frame, kind in zip(frames, ['same-origin', 'sandboxed']):
            with self.subTest(frame=kind):
                self.driver.switch_to_frame(frame[ELEMENT])
                try:
                    self.assertEqual(self.driver.execute('return typeof window.velto'), 'undefined')
                    result = self.driver.execute_async(POST_DIRECTLY, call)
                finally:
                    self.driver.switch_to_frame(None)
                self.assertEqual(result, {'settled': 'rejected',
                                          'value': "Error: only the app's own page may call its commands"})
        # A script of the page (WebDriver's too) that posts around the
        # page's transport is refused as well, and finds no transport to
        # use; the commands document still gets answers.
        self.assertEqual(self.driver.execute_async(POST_DIRECTLY, call)['settled'], 'rejected')
        self.assertEqual(self.driver.execute("return 'velto' in window || 'veltoCommands' in window"), False)
        self.open_commands()
        self.assertEqual(self.invoke('greet', {'name': 'x'})['settled'], 'resolved')

    def test_a_page_of_another_origin_gets_no_answers(self):
        self.start(open_page=False)  # the test variant starts on about:blank
        self.assertEqual(self.driver.url(), 'about:blank')
        self.assertEqual(self.driver.execute('return typeof window.velto'), 'undefined')
        posted = self.driver.execute_async("""
          const done = arguments[0];
          window.webkit.messageHandlers.velto.postMessage({name: 'greet', args: '{"name":"x"}'})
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
          Promise.all([get('/'), get('/devices'), get(script), get('/velto.svg'), get('/velto-icon.svg'),
                       image('velto://localhost/velto.svg'), image('velto://elsewhere/velto.svg')]).then(
              ([root, devices, js, icon, spare, here, elsewhere]) =>
                  done({root, devices, js, icon, spare, script, here, elsewhere}),
              e => done({error: String(e)}));
        """)
        self.assertNotIn('error', fetched)
        # The spare copy of the icon drawing: served as the icon is, named by no page file.
        self.assertEqual(fetched['spare'], fetched['icon'])
        self.assertEqual((fetched['icon']['status'], fetched['icon']['type']), (200, 'image/svg+xml'))
        self.assertNotIn('velto-icon.svg', fetched['root']['body'] + fetched['js']['body'])
        # One one-line description everywhere: the document's is the desktop entry's.
        comment = next(line.split('=', 1)[1] for line in
                       (ROOT / 'packaging' / 'com.norvo.velto.desktop').read_text().splitlines()
                       if line.startswith('Comment='))
        self.assertIn(f'<meta name="description" content="{comment}"', fetched['root']['body'])
        self.assertRegex(fetched['script'], r'^/assets/index-.*\.js$')
        self.assertEqual((fetched['root']['status'], fetched['root']['type']), (200, 'text/html'))
        self.assertIn('<div id="root">', fetched['root']['body'])
        # A path the table lacks gets the document itself.
        self.assertEqual(fetched['devices'], fetched['root'])
        self.assertEqual((fetched['js']['status'], fetched['js']['type']), (200, 'text/javascript'))
        # Only the host localhost is served.
        self.assertEqual((fetched['here'], fetched['elsewhere']), ('loaded', 'refused'))

    def test_reloading_while_calls_are_pending_loads_the_page_and_answers_again(self):
        self.start(open_page=False)
        self.open_commands()
        bluez = self.desktop.bluetooth.bluez_pid()
        # A stopped BlueZ keeps every listing waiting in its worker.
        os.kill(bluez, signal.SIGSTOP)
        try:
            self.driver.execute("""
              window.pending = 0;
              for (let i = 0; i < 3; i++) {
                window.pending++;
                window.veltoCommands.invoke('list_bluetooth_devices', '{}').finally(() => window.pending--);
              }""")
            self.driver.refresh()
            self.assertEqual(self.driver.url(), commands.COMMANDS_URL)
            self.assertIsNone(self.driver.execute('return window.pending ?? null'))  # a fresh document
            self.assertEqual(self.invoke('greet', {'name': 'again'})['settled'], 'resolved')
        finally:
            os.kill(bluez, signal.SIGCONT)
        # The old document's listings now finish; the page lists as ever.
        self.desktop.open_app_page()
        wait_until(lambda: len(self.device_names()) == 4, 15, 'the device list after the reload')
        self.driver.refresh()
        wait_until(lambda: len(self.device_names()) == 4, 15, 'the device list after a second reload')
        self.assertIsNone(self.desktop.app.poll())


class StyleTest(AppTestCase):
    """What a user sees of the style sheet and the document head, read as
    computed in the real window (800 x 600)."""

    LONG_NAME = 'Phone ' + 'x' * 10000
    devices = AppTestCase.devices + [f'{LONG_NAME}|no-audio']

    HEAD = """
      const meta = (n) => document.querySelector(`meta[name="${n}"]`)?.content;
      const icon = document.querySelector('link[rel=icon]');
      return {title: document.title, charset: document.characterSet, lang: document.documentElement.lang,
              viewport: meta('viewport'), description: meta('description'),
              icon: icon && [icon.getAttribute('href'), icon.type]};
    """
    STYLE = """
      const [selector, property] = arguments;
      const el = selector === ':root' ? document.documentElement : document.querySelector(selector);
      return el ? getComputedStyle(el).getPropertyValue(property).trim() : null;
    """
    BOX = """
      const r = document.querySelector(arguments[0]).getBoundingClientRect();
      return [Math.round(r.left), Math.round(r.width)];
    """

    def test_palette_boxes_icons_and_head(self):
        self.start()
        self.assertEqual(self.driver.execute(self.HEAD), {
            'title': 'Velto', 'charset': 'UTF-8', 'lang': 'en',
            'viewport': 'width=device-width, initial-scale=1.0',
            'description': 'Play the sound of a paired Bluetooth device through this computer',
            'icon': ['/velto.svg', 'image/svg+xml'],
        })
        styles = [
            (':root', '--browser-bg-color', '#202124'),
            (':root', '--browser-surface-color', '#292a2d'),
            (':root', '--browser-surface-hover', '#3c4043'),
            (':root', '--browser-text-primary', '#e8eaed'),
            (':root', '--browser-text-secondary', '#9aa0a6'),
            (':root', '--browser-border-color', '#3c4043'),
            (':root', '--browser-accent-color', '#8ab4f8'),
            (':root', '--browser-danger-color', '#f28b82'),
            ('body', 'background-color', 'rgb(32, 33, 36)'),
            ('body', 'color', 'rgb(232, 234, 237)'),
            ('.card', 'background-color', 'rgb(41, 42, 45)'),
            ('.card', 'border-top-left-radius', '12px'),
            ('.card', 'max-width', '600px'),
            ('.card h2', 'font-size', '20px'),
            ('.icon', 'width', '18px'),
            ('.icon', 'height', '18px'),
            ('.device-icon-wrapper', 'width', '32px'),
            ('.device-name', 'font-size', '14px'),
            ('.device-status', 'font-size', '12px'),
            ('.listen-btn', 'color', 'rgb(138, 180, 248)'),
            ('.listen-btn', 'border-top-left-radius', '16px'),
        ]
        for selector, prop, value in styles:
            with self.subTest(selector=selector, property=prop):
                self.assertEqual(self.driver.execute(self.STYLE, selector, prop), value)
        # The card: 600 px of content, 650 px with padding and border, centred.
        self.assertEqual(self.driver.execute(self.BOX, '.card'), [75, 650])

    def test_a_long_name_wraps_and_every_button_stays_in_reach(self):
        self.start()
        reach = self.driver.execute("""
          const card = document.querySelector('.card').getBoundingClientRect();
          return {page: document.documentElement.scrollWidth, window: innerWidth,
                  buttons: [...document.querySelectorAll('.listen-btn')].map(b => {
                    const r = b.getBoundingClientRect();
                    return r.left >= card.left && r.right <= card.right && r.width > 0;
                  })};
        """)
        self.assertLessEqual(reach['page'], reach['window'])
        self.assertEqual(reach['buttons'], [True] * 5)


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

    def test_a_webdriver_screenshot_shows_what_the_window_shows(self):
        self.start()
        wid = self.desktop.app_window()
        # Points across the page: background, card, device items.
        points = [(20, 580), (700, 45), (400, 220), (90, 120)]
        wait_until(lambda: self.desktop.pixels(wid, points[:1]) == [[32, 33, 36]], PAGE_DRAWN_TIMEOUT,
                   'the page to be drawn')
        # GET /session/{id}/screenshot, as every WebDriver client asks for it.
        shot = Image(self.driver.screenshot(self.desktop.tmp / 'shot.png'))
        self.assertEqual((shot.width, shot.height), (800, 600))
        self.assertEqual([list(shot.rgb(x, y)) for x, y in points], self.desktop.pixels(wid, points))
        self.assertGreater(len(shot.colours()), 20)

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
        # The window manager sets the allowed actions a moment after the window maps.
        wait_until(lambda: 'not found' not in self.props(wid, '_NET_WM_ALLOWED_ACTIONS'), 10,
                   'the window manager to manage the window')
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
        wait_until(lambda: all(max(rgb) < 80 for rgb in self.desktop.pixels(wid, corners)), PAGE_DRAWN_TIMEOUT,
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
        wait_until(wheel_seen, 30, 'ctrl and the wheel to reach the page')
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
        self.driver.click(self.listen_button('iPad Air'))
        wait_until(lambda: self.desktop.bluetooth.calls(path, 'ConnectProfile'), 10, 'ConnectProfile')
        wid = self.desktop.app_window()
        self.desktop.x(['wmctrl', '-i', '-c', wid])
        self.assertEqual(self.desktop.wait_exit(), 0)
        wait_until(lambda: session.tray_name(pid) is None, 10, 'the item to leave the bus')


class ListeningExitTest(AppTestCase):
    """Every orderly exit while listening gives the device's audio up: BlueZ
    would keep the profile connected after velto is gone."""

    window_manager = True

    def listen(self, name='iPad Air'):
        """Starts the app, listens to `name` and waits until it is connected."""
        self.start()
        path = self.device_path(name)
        wait_until(lambda: self.desktop.session.tray_name(self.desktop.app.pid), 10, 'the tray item')
        self.driver.click(self.listen_button(name))
        wait_until(lambda: path in self.desktop.bluetooth.connected(), 15, f'{name} to connect')
        return path

    def assert_given_up(self, path):
        self.assertEqual(self.desktop.wait_exit(), 0)
        self.assertEqual(self.desktop.bluetooth.calls(path, 'DisconnectProfile'), [[AUDIO_SOURCE]],
                         self.desktop.app_output())
        self.assertNotIn(path, self.desktop.bluetooth.connected())

    def quit_in_the_tray(self):
        name = self.desktop.session.tray_name(self.desktop.app.pid)
        ExitTest.click_quit(self, name)

    def close_the_window(self):
        self.desktop.x(['wmctrl', '-i', '-c', self.desktop.app_window()])

    def send(self, sig):
        return lambda: os.kill(self.desktop.app.pid, sig)

    def end_the_session_bus(self):
        # GLib turns the loss of the session bus into a SIGTERM.
        self.desktop.session.daemon.terminate()

    def end_the_display(self):
        # The X server of a desktop session ends with it.
        self.desktop.procs[0].terminate()

    def test_every_orderly_exit_disconnects_the_device_it_listened_to(self):
        for way, leave in self.orderly_exits().items():
            with self.subTest(way=way):
                path = self.listen()
                leave()
                self.assert_given_up(path)
                self.desktop.close()

    def orderly_exits(self):
        return {'quit': self.quit_in_the_tray, 'window close': self.close_the_window,
                'SIGTERM': self.send(signal.SIGTERM), 'SIGINT': self.send(signal.SIGINT),
                'SIGHUP': self.send(signal.SIGHUP), 'session bus gone': self.end_the_session_bus,
                'display gone': self.end_the_display}

    def listen_unanswered(self, name='iPad Air'):
        """Starts the app and listens to `name` with BlueZ's answer to the connect held back."""
        self.start()
        path = self.device_path(name)
        wait_until(lambda: self.desktop.session.tray_name(self.desktop.app.pid), 10, 'the tray item')
        self.desktop.bluetooth.hold(path, 'ConnectProfile')
        self.driver.click(self.listen_button(name))
        wait_until(lambda: self.desktop.bluetooth.held(path, 'ConnectProfile'), 15, 'the connect to be held')
        return path

    def test_every_orderly_exit_undoes_a_connect_under_way(self):
        for way, leave in self.orderly_exits().items():
            with self.subTest(way=way):
                path = self.listen_unanswered()
                bluetooth = self.desktop.bluetooth
                leave()
                # Asked before BlueZ answers the connect: velto may be gone when it does.
                wait_until(lambda: bluetooth.calls(path, 'DisconnectProfile'), 10, 'the DisconnectProfile')
                bluetooth.release(path, 'ConnectProfile')
                self.assertEqual(self.desktop.wait_exit(), 0)
                self.assertEqual(bluetooth.calls(path, 'DisconnectProfile'), [[AUDIO_SOURCE]])
                self.assertNotIn(path, bluetooth.connected())
                self.desktop.close()
        with self.subTest(way='SIGTERM, the connect answered after velto is gone'):
            path = self.listen_unanswered()
            bluetooth = self.desktop.bluetooth
            guard = self.guard_of(self.desktop.app)
            os.kill(self.desktop.app.pid, signal.SIGTERM)
            self.assertEqual(self.desktop.wait_exit(), 0)
            # velto's own within its exit; its guard's once velto is gone
            # with the connect still unanswered.
            wait_until(lambda: not alive(guard), 30, 'the guard to end')
            self.assertEqual(bluetooth.calls(path, 'DisconnectProfile'), [[AUDIO_SOURCE]] * 2)
            bluetooth.release(path, 'ConnectProfile')
            self.assertNotIn(path, bluetooth.connected())



class WaylandTest(ListeningExitTest):
    """The main flow under a Wayland compositor (weston, headless), as in
    the default sessions of GNOME and KDE."""

    wayland = True
    window_manager = False  # the compositor manages the window
    PAGE = (32, 33, 36)  # --browser-bg-color

    def window_top_left(self, shot):
        """Where the page starts in a screenshot of the output: the first
        row holding a long run of the page's background, and its left end."""
        for y in range(shot.height):
            run = 0
            for x in range(shot.width):
                run = run + 1 if shot.rgb(x, y) == self.PAGE else 0
                if run == 100:
                    return x - 99, y
        return None

    def test_list_listen_stop_with_the_desktop_id_and_a_dark_title_bar(self):
        self.start(extra_env={'WAYLAND_DEBUG': 'client'})
        self.assertEqual(sorted(self.device_names()),
                         sorted(['Pixel 8 Phone', 'iPad Air', 'MacBook Pro', NO_AUDIO_PHONE]))
        path = self.device_path('iPad Air')
        self.driver.click(self.listen_button('iPad Air'))
        wait_until(lambda: path in self.desktop.bluetooth.connected(), 15, 'iPad Air to connect')
        self.assertEqual(self.status('iPad Air'), 'Listening...')
        self.driver.click(self.listen_button('iPad Air'))
        wait_until(lambda: self.desktop.bluetooth.calls(path, 'DisconnectProfile'), 10, 'DisconnectProfile')
        # The page shows the stop once its answer is back, which may come
        # after BlueZ has seen the disconnect.
        wait_until(lambda: self.status('iPad Air') == 'Not connected', 10, 'the page to show the stop')

        # The toplevel's app id is the desktop entry's id.
        protocol = (self.desktop.tmp / 'app.log').read_text(errors='replace')
        self.assertEqual(re.findall(r'xdg_toplevel@\d+\.set_app_id\("([^"]*)"\)', protocol), ['com.norvo.velto'])

        # GTK draws the title bar here; it is dark like the page below it.
        shot = Image(self.desktop.weston.screenshot(self.desktop.tmp / 'output.png'))
        corner = self.window_top_left(shot)
        self.assertIsNotNone(corner, 'no page on the screen')
        x, y = corner
        bar = [shot.rgb(x + dx, y - dy) for dx in (20, 60) for dy in (8, 20)]
        self.assertTrue(all(max(rgb) < 90 for rgb in bar), f'title bar colours {bar}')

    # X11 runs the connect-under-way cases; they are the same code here.
    test_every_orderly_exit_undoes_a_connect_under_way = None

    def orderly_exits(self):
        # Closing the window needs a pointer or the compositor's own close,
        # which headless weston offers neither of; the compositor's end is
        # no orderly exit here (below).
        ways = super().orderly_exits()
        del ways['window close'], ways['display gone']
        return ways

    def test_the_compositor_going_first_leaves_nothing_connected(self):
        # GDK ends velto at once when its compositor goes; the guard then
        # gives the device up.
        path = self.listen()
        guard = self.guard_of(self.desktop.app)
        self.desktop.weston.kill()
        self.assertNotEqual(self.desktop.wait_exit(), 0)
        wait_until(lambda: path not in self.desktop.bluetooth.connected(), 15, "the guard's disconnect")
        self.assertEqual(self.desktop.bluetooth.calls(path, 'DisconnectProfile'), [[AUDIO_SOURCE]])
        wait_until(lambda: not alive(guard), 15, 'the guard to end')


class ListeningEdgeTest(ListeningExitTest):
    """An exit with BlueZ frozen, and a crash of the page, while listening."""

    test_every_orderly_exit_disconnects_the_device_it_listened_to = None
    test_every_orderly_exit_undoes_a_connect_under_way = None

    def test_an_exit_with_bluez_frozen_ends_within_its_bound(self):
        path = self.listen()
        bluez = self.desktop.bluetooth.bluez_pid()
        os.kill(bluez, signal.SIGSTOP)
        try:
            os.kill(self.desktop.app.pid, signal.SIGTERM)
            # The exit waits a few seconds at most for BlueZ, then goes.
            self.assertEqual(self.desktop.wait_exit(timeout=30), 0)
        finally:
            os.kill(bluez, signal.SIGCONT)
        # The disconnect was sent before velto went; BlueZ carries it out now.
        wait_until(lambda: path not in self.desktop.bluetooth.connected(), 15, 'the disconnect')

    def test_sigterm_with_the_session_bus_frozen_ends_the_listening_within_the_bound(self):
        path = self.listen()
        daemon = self.desktop.session.daemon.pid
        os.kill(daemon, signal.SIGSTOP)
        try:
            os.kill(self.desktop.app.pid, signal.SIGTERM)
            # Nothing on the way out waits for the session bus.
            self.assertEqual(self.desktop.wait_exit(timeout=5), 0)
            self.assertEqual(self.desktop.bluetooth.calls(path, 'DisconnectProfile'), [[AUDIO_SOURCE]])
            self.assertNotIn(path, self.desktop.bluetooth.connected())
        finally:
            os.kill(daemon, signal.SIGCONT)

    def test_signals_end_a_start_held_up_by_a_frozen_session_bus(self):
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                self.desktop = Desktop(window_manager=True, devices=self.devices, with_defaults=True)
                daemon = self.desktop.session.daemon.pid
                os.kill(daemon, signal.SIGSTOP)
                try:
                    app = self.desktop.launch(APP, automation=False)
                    # GTK waits for the session bus while the window is made.
                    wait_until(lambda: waits_on_one_descriptor(app.pid), 30, 'the start to be held up')
                    os.kill(app.pid, sig)
                    self.assertEqual(self.desktop.wait_exit(timeout=5), 0)
                finally:
                    os.kill(daemon, signal.SIGCONT)
                    self.desktop.close()

    def listen_by_keyboard(self, wid):
        """Presses a Listen with the keyboard, as a user may (Refresh, then
        the devices' buttons in the list's order), and returns the path of
        the device it asked to connect, once that is connected. The page may
        still be drawing its list when the keys arrive (a key may then go to
        an earlier button, even to a device that is connected already), so
        what counts is the connect asked for, and it tries again a few times
        while none was."""
        bluetooth = self.desktop.bluetooth
        devices = list(bluetooth.devices().values())

        def connects():
            return {p: len(bluetooth.calls(p, 'ConnectProfile')) for p in devices}
        before = connects()
        for _ in range(3):
            self.desktop.x(['xdotool', 'windowactivate', '--sync', wid])
            self.desktop.x(['xdotool', 'key', '--delay', '100', 'Tab', 'Tab', 'Tab', 'Return'])
            try:
                [path] = wait_until(lambda: [p for p, n in connects().items() if n > before[p]], 10,
                                    'a connect to be asked for')
            except HarnessError:
                continue
            wait_until(lambda: path in bluetooth.connected(), 15, 'the device to connect')
            return path
        self.fail('no connect asked for after three tries')

    def test_a_crash_of_the_page_while_listening_ends_the_listening(self):
        # The shipped binary: a WebDriver session ends the app when the web
        # process it drives dies.
        self.start(APP, automation=False)
        wid = self.desktop.app_window()
        bluetooth = self.desktop.bluetooth

        def drawn():
            return all(max(rgb) < 80 for rgb in self.desktop.pixels(wid, [(20, 20), (780, 580)]))
        wait_until(drawn, PAGE_DRAWN_TIMEOUT, 'the page to be drawn')
        wait_until(lambda: bluetooth.calls('/', 'GetManagedObjects'), 15, 'the page to list the devices')
        path = self.listen_by_keyboard(wid)

        web = wait_until(self.desktop.web_processes, 10, 'the web process')
        for pid in web:
            os.kill(pid, signal.SIGKILL)
        # The reloaded page shows no listening, so nothing plays.
        wait_until(lambda: path not in bluetooth.connected(), 30, 'the disconnect')
        self.assertEqual(bluetooth.calls(path, 'DisconnectProfile'), [[AUDIO_SOURCE]])
        self.assertIsNone(self.desktop.app.poll())

        # The page that came back offers Listen again, and it works.
        wait_until(lambda: [p for p in self.desktop.web_processes() if p not in web and alive(p)], 30,
                   'a new web process for the page')
        listed = len(bluetooth.calls('/', 'GetManagedObjects'))
        wait_until(lambda: len(bluetooth.calls('/', 'GetManagedObjects')) > listed, 30, 'the page to list again')
        wait_until(drawn, PAGE_DRAWN_TIMEOUT, 'the page to be drawn again')
        self.assertEqual(self.listen_by_keyboard(wid), path)


class GuardTest(ListeningExitTest):
    """The ends velto cannot handle itself (SIGKILL, a crash) are its guard's:
    after BlueZ's last answer nothing stays connected that no living velto
    shows."""

    test_every_orderly_exit_disconnects_the_device_it_listened_to = None
    test_every_orderly_exit_undoes_a_connect_under_way = None

    def test_a_velto_killed_or_crashed_leaves_nothing_connected(self):
        for sig in (signal.SIGKILL, signal.SIGABRT):
            for while_connecting in (False, True):
                with self.subTest(signal=sig.name, connecting=while_connecting):
                    path = self.listen_unanswered() if while_connecting else self.listen()
                    bluetooth = self.desktop.bluetooth
                    guard = self.guard_of(self.desktop.app)
                    os.kill(self.desktop.app.pid, sig)
                    self.assertEqual(self.desktop.wait_exit(), -sig)
                    wait_until(lambda: bluetooth.calls(path, 'DisconnectProfile'), 15, "the guard's disconnect")
                    if while_connecting:
                        bluetooth.release(path, 'ConnectProfile')
                    # One that was connecting watches its bound (10 s) for the profile.
                    wait_until(lambda: not alive(guard), 30, 'the guard to end')
                    self.assertEqual(bluetooth.calls(path, 'DisconnectProfile'), [[AUDIO_SOURCE]])
                    self.assertNotIn(path, bluetooth.connected())
                    self.desktop.close()

    def test_a_connect_that_bluez_does_not_cancel_is_undone_when_it_comes_up(self):
        path = self.listen_unanswered()
        bluetooth = self.desktop.bluetooth
        bluetooth.set_cancels_connect(path, False)
        guard = self.guard_of(self.desktop.app)
        os.kill(self.desktop.app.pid, signal.SIGKILL)
        self.assertEqual(self.desktop.wait_exit(), -signal.SIGKILL)
        # Answered NotConnected: the connect goes on, and connects.
        wait_until(lambda: bluetooth.calls(path, 'DisconnectProfile'), 15, "the guard's disconnect")
        bluetooth.release(path, 'ConnectProfile')
        wait_until(lambda: len(bluetooth.calls(path, 'DisconnectProfile')) == 2, 15, "the guard's second disconnect")
        wait_until(lambda: path not in bluetooth.connected(), 15, 'the device to be disconnected')
        wait_until(lambda: not alive(guard), 30, 'the guard to end')
        self.assertNotIn(path, bluetooth.connected())

    def test_the_guard_ends_with_an_orderly_exit_and_its_own_end_ends_no_listening(self):
        path = self.listen()
        guard = self.guard_of(self.desktop.app)
        os.kill(guard, signal.SIGKILL)
        wait_until(lambda: not alive(guard), 10, 'the guard to end')
        # velto goes on listening, and still gives the device up as it ends.
        self.assertEqual(self.status('iPad Air'), 'Listening...')
        self.assertIn(path, self.desktop.bluetooth.connected())
        os.kill(self.desktop.app.pid, signal.SIGTERM)
        self.assert_given_up(path)
        self.desktop.close()
        path = self.listen()
        guard = self.guard_of(self.desktop.app)
        self.quit_in_the_tray()
        self.assert_given_up(path)
        wait_until(lambda: not alive(guard), 10, 'the guard to end with velto')

    def test_two_veltos_each_with_its_guard(self):
        first = self.listen('iPad Air')
        one = self.desktop
        # A second velto on the same display and the same BlueZ.
        two = Desktop(display=one.display, bluetooth=False)
        self.addCleanup(two.close)
        two.bluetooth = one.bluetooth
        two.launch(AUTOMATION_APP)
        two.open_app_page()
        second = self.device_path('MacBook Pro')
        two.driver.click(page.listen_button(two.driver, 'MacBook Pro'))
        wait_until(lambda: second in one.bluetooth.connected(), 15, 'the second velto to connect')
        guards = {self.guard_of(one.app), self.guard_of(two.app)}
        self.assertEqual(len(guards), 2)
        os.kill(one.app.pid, signal.SIGKILL)
        wait_until(lambda: first not in one.bluetooth.connected(), 15, "the first guard's disconnect")
        # The second velto's listening is its own, and its guard's.
        self.assertIn(second, one.bluetooth.connected())
        os.kill(two.app.pid, signal.SIGKILL)
        wait_until(lambda: second not in one.bluetooth.connected(), 15, "the second guard's disconnect")
        wait_until(lambda: not any(alive(g) for g in guards), 15, 'the guards to end')
        self.assertEqual(one.bluetooth.calls(first, 'DisconnectProfile'), [[AUDIO_SOURCE]])
        self.assertEqual(one.bluetooth.calls(second, 'DisconnectProfile'), [[AUDIO_SOURCE]])


class SessionTest(AppTestCase):
    """WebDriver sessions on the test variant, in both ways a driver gets one."""

    SESSIONS = 3

    def test_a_driver_that_starts_the_app_gets_a_session_each_time_and_the_app_ends_with_it(self):
        self.desktop = Desktop(devices=self.devices, with_defaults=True)
        self.addCleanup(self.desktop.close)
        driver = self.desktop.start_driver()
        for attempt in range(self.SESSIONS):
            with self.subTest(attempt=attempt):
                driver.start_session(binary=AUTOMATION_APP)
                apps = self.desktop.driven_apps()
                self.assertEqual(len(apps), 1)
                if attempt == 0:
                    self.desktop.open_app_page()
                    self.assertEqual(len(page.device_names(driver)), 4)
                driver.end_session()
                wait_until(lambda: not alive(apps[0]), 15, 'the app to end with its session')

    def test_an_app_the_driver_started_ends_when_the_driver_goes(self):
        self.desktop = Desktop(devices=self.devices, with_defaults=True)
        self.addCleanup(self.desktop.close)
        self.desktop.start_driver().start_session(binary=AUTOMATION_APP)
        [app] = self.desktop.driven_apps()
        self.desktop.driver_proc.kill()
        self.desktop.driver_proc.wait(timeout=10)
        self.desktop.driver.session = None
        wait_until(lambda: not alive(app), 15, 'the app to end without its driver')

    def test_a_driver_pointed_at_a_running_app_gets_a_session_each_time(self):
        # A new app each time: the first session is the one that used to be
        # lost when the driver connected before the window existed.
        for attempt in range(self.SESSIONS):
            with self.subTest(attempt=attempt):
                desktop = Desktop(devices=self.devices, with_defaults=True)
                try:
                    desktop.launch(AUTOMATION_APP)
                    self.assertEqual(desktop.driver.url(), 'about:blank')
                    desktop.driver.end_session()
                    self.assertEqual(desktop.wait_exit(), 0)
                finally:
                    desktop.close()


class CrashTest(AppTestCase):
    # The shipped binary: a WebDriver session does not outlive the web
    # process it drives.
    def test_a_dead_web_process_is_replaced_and_the_page_drawn_again_each_time(self):
        self.start(APP, automation=False)
        wid = self.desktop.app_window()

        def drawn():
            return all(max(rgb) < 80 for rgb in self.desktop.pixels(wid, [(20, 20), (780, 580)]))
        wait_until(drawn, PAGE_DRAWN_TIMEOUT, 'the page to be drawn')
        def listings():
            return len(self.desktop.bluetooth.calls('/', 'GetManagedObjects'))
        listed = wait_until(listings, 15, 'the page to list the devices')
        for crash in range(2):
            with self.subTest(crash=crash):
                web = wait_until(self.desktop.web_processes, 10, 'the web process')
                for pid in web:
                    os.kill(pid, signal.SIGKILL)
                wait_until(lambda: [p for p in self.desktop.web_processes() if p not in web and alive(p)], 30,
                           'a new web process for the page')
                # The page loaded again: it lists the devices again, and shows.
                wait_until(lambda: listings() > listed, 30, 'the page to list the devices again')
                listed = listings()
                wait_until(drawn, PAGE_DRAWN_TIMEOUT, 'the page to be drawn again')
        self.assertIsNone(self.desktop.app.poll())


class SecurityTest(AppTestCase):
    def test_the_shipped_app_opens_no_inspector_whatever_its_environment(self):
        ports = [free_port(), free_port()]
        self.desktop = Desktop(devices=self.devices, with_defaults=True)
        self.addCleanup(self.desktop.close)
        self.desktop.launch(APP, automation=False, extra_env={
            'WEBKIT_INSPECTOR_SERVER': f'127.0.0.1:{ports[0]}',
            'WEBKIT_INSPECTOR_HTTP_SERVER': f'127.0.0.1:{ports[1]}',
        })
        wid = self.desktop.app_window()
        # The page is drawn: the web context, which would have opened the
        # servers, has long been made.
        wait_until(lambda: all(max(rgb) < 80 for rgb in self.desktop.pixels(wid, [(20, 20), (780, 580)])),
                   PAGE_DRAWN_TIMEOUT, 'the page to be drawn')
        self.assertEqual([port_open(p) for p in ports], [False, False])

    def test_the_web_process_runs_in_a_sandbox_of_its_own_whatever_its_environment(self):
        self.start(extra_env={'WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS': '1'})
        [web] = wait_until(self.desktop.web_processes, 10, 'the web process')
        app = self.desktop.app.pid
        for namespace in ('mnt', 'pid', 'net'):
            with self.subTest(namespace=namespace):
                self.assertNotEqual(os.readlink(f'/proc/{web}/ns/{namespace}'),
                                    os.readlink(f'/proc/{app}/ns/{namespace}'))
        # Still a working app: it lists (the page is open), and it listens.
        path = self.device_path('iPad Air')
        self.driver.click(self.listen_button('iPad Air'))
        wait_until(lambda: self.desktop.bluetooth.calls(path, 'ConnectProfile'), 10, 'ConnectProfile')

    def test_the_page_reaches_only_its_own_origin_and_the_analytics_service(self):
        requests = []

        class Recorder(http.server.BaseHTTPRequestHandler):
            def do_GET(self):  # noqa: N802
                requests.append(self.path)
                self.send_response(200)
                self.end_headers()

            do_POST = do_GET  # noqa: N815

            def log_message(self, *args):
                pass

        server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Recorder)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.addCleanup(server.server_close)
        self.addCleanup(server.shutdown)
        base = f'http://127.0.0.1:{server.server_address[1]}'

        self.start()
        result = self.driver.execute_async("""
          const [base, done] = arguments;
          const refused = [];
          document.addEventListener('securitypolicyviolation', e => refused.push(e.blockedURI));
          const load = (tag, src) => new Promise(resolve => {
            const el = document.createElement(tag);
            el.onload = () => resolve('loaded');
            el.onerror = () => resolve('failed');
            el.src = src;
            document.body.append(el);
          });
          // The tag script the page itself added, loaded again: refused only
          // by the network here, never by the policy.
          const tag = document.querySelector('script[src*="?id="]').src;
          Promise.all([
            fetch(base + '/fetch').then(() => 'fetched', () => 'failed'),
            load('img', base + '/image'),
            load('script', base + '/script.js'),
            load('iframe', base + '/frame'),
            Promise.resolve(navigator.sendBeacon(base + '/beacon', 'x') ? 'queued' : 'failed'),
            load('script', tag),
          ]).then(outcomes => setTimeout(() => done({outcomes, refused, tag}), 0));
        """, base)
        self.assertEqual(requests, [])
        self.assertEqual(result['outcomes'][:3], ['failed', 'failed', 'failed'])
        for path in ('/fetch', '/image', '/script.js'):
            self.assertIn(base + path, result['refused'])
        self.assertTrue(result['tag'].startswith('https://'))
        self.assertNotIn(result['tag'], result['refused'])
        self.assertFalse([uri for uri in result['refused'] if uri.startswith('https://')])


# Starts `app` in a mount namespace of its own in which /usr/bin/bwrap, where
# WebKit runs it from, is `fake` (the real one stays reachable at `real`).
# Each step execs the next: the script, unshare, the shell and velto share
# one process id.
BWRAP_SWAP = '''#!/bin/sh
exec unshare --mount /bin/sh -c \\
    'mount --bind /usr/bin/bwrap "$1" && mount --bind "$2" /usr/bin/bwrap || exit 97; exec "$3"' \\
    sh "{real}" "{fake}" "{app}"
'''
# A bwrap that fails some of its runs for one part of the sandbox: 'proxy',
# the D-Bus proxy, which WebKit starts first (a bwrap refused by the system
# fails there), or 'web', the web process (it dies as it starts). Each run
# for that part adds a line to `runs`; `failing` holds the numbers of the
# runs that fail, or 'all'. Every other run goes to the real bwrap.
FAKE_BWRAP = '''#!/bin/sh
case " $* " in *WebKitWebProcess*) part=web;; *) part=proxy;; esac
if [ "$part" = {part} ]; then
    echo "$part" >> "{runs}"
    run=$(wc -l < "{runs}")
    case " {failing} " in *" all "*|*" $run "*) echo "bwrap: No permissions to create new namespace" >&2; exit 1;; esac
fi
exec "{real}" "$@"
'''
# WebKit's fatal message for each part (WebKitGTK 2.50).
FATAL_MESSAGE = {'proxy': 'Failed to fully launch dbus-proxy', 'web': 'readPIDFromPeer'}
RETRY_LINE = 'velto: the sandbox of its web view did not start, starting again'
DIALOG_LINE = 'velto: cannot show its window: the sandbox of its web view did not start'


def can_swap_bwrap():
    """Whether this machine lets a test give a program a mount namespace of its own."""
    try:
        return subprocess.run(['unshare', '--mount', 'true'], capture_output=True, timeout=10).returncode == 0
    except (OSError, subprocess.SubprocessError):
        return False


class SandboxTest(AppTestCase):
    def setUp(self):
        if not can_swap_bwrap():
            self.skipTest('no mount namespaces here: bubblewrap cannot be swapped for one program')

    def launch_with_bwrap(self, part, failing, drive_from_run=None):
        """Starts velto with FAKE_BWRAP; returns a function that counts its
        runs for `part` so far. With `drive_from_run`, the test variant with
        a WebDriver session, attached once bwrap has run that often for
        `part`: to the image of velto that ran it, not to an earlier one."""
        self.desktop = Desktop(devices=self.devices, with_defaults=True)
        self.addCleanup(self.desktop.close)
        tmp = self.desktop.tmp
        real, fake, launcher, runs = tmp / 'real-bwrap', tmp / 'bwrap', tmp / 'velto-with-fake-bwrap', tmp / 'runs'
        real.write_text('')
        fake.write_text(FAKE_BWRAP.format(real=real, part=part, runs=runs, failing=' '.join(map(str, failing))))
        app = AUTOMATION_APP if drive_from_run else APP
        launcher.write_text(BWRAP_SWAP.format(real=real, fake=fake, app=app.resolve()))
        for path in (fake, launcher):
            path.chmod(0o755)

        def count():
            return len(runs.read_text().splitlines()) if runs.exists() else 0
        self.desktop.launch(launcher, automation=bool(drive_from_run),
                            attach_when=drive_from_run and (lambda: count() >= drive_from_run))
        return count

    def velto_lines(self):
        return [line for line in self.desktop.app_output().splitlines() if line.startswith('velto:')]

    def dialog(self, app):
        """The X window id of velto's dialog, or None once velto has ended."""
        def find():
            if app.poll() is not None:
                return 'ended'
            out = self.desktop.x(['xdotool', 'search', '--pid', str(app.pid), '--name', '^velto$'], check=False)
            return next((wid for wid in out.split() if '_NET_WM_WINDOW_TYPE_DIALOG' in
                         self.desktop.x(['xprop', '-id', wid, '_NET_WM_WINDOW_TYPE'], check=False)), None)
        found = wait_until(find, 60, 'the dialog')
        return None if found == 'ended' else found

    def test_where_the_sandbox_cannot_start_twice_a_dialog_says_why_and_velto_exits_101(self):
        for case, part in [('bwrap refused', 'proxy'), ('the web process dies as it starts', 'web')]:
            with self.subTest(case):
                runs = self.launch_with_bwrap(part, ['all'])
                app = self.desktop.app
                wid = self.dialog(app)
                self.assertIsNotNone(wid, f'velto ended without a dialog: {self.desktop.app_output()}')
                # One fresh start before the dialog, and none after it.
                self.assertEqual(runs(), 2)
                # It waits for the user; no web process runs meanwhile, in a sandbox or out of one.
                self.assertIsNone(app.poll())
                self.assertEqual(self.desktop.web_processes(), [])
                self.desktop.x(['xdotool', 'windowfocus', '--sync', wid])
                self.desktop.x(['xdotool', 'key', '--clearmodifiers', 'Escape'])
                self.assertEqual(self.desktop.wait_exit(30), 101)
                lines = self.velto_lines()
                self.assertEqual([line.split(' (')[0] for line in lines], [RETRY_LINE, DIALOG_LINE],
                                 self.desktop.app_output())
                for line in lines:
                    self.assertIn(FATAL_MESSAGE[part], line)
                self.assertEqual(runs(), 2)
                self.desktop.close()

    def descriptors_and_command_line(self):
        pid = self.desktop.app.pid
        return len(os.listdir(f'/proc/{pid}/fd')), Path(f'/proc/{pid}/cmdline').read_bytes()

    def test_a_start_that_fails_once_is_started_again_and_shows_the_page(self):
        # A start that does not fail, for what the fresh image must match:
        # it holds what velto was started with, and nothing of the failed start.
        self.launch_with_bwrap('proxy', [], drive_from_run=1)
        self.desktop.open_app_page()
        normal = self.descriptors_and_command_line()
        self.desktop.close()
        for case, part in [('bwrap refused once', 'proxy'), ('the web process dies once as it starts', 'web')]:
            with self.subTest(case):
                runs = self.launch_with_bwrap(part, [1], drive_from_run=2)
                self.desktop.open_app_page()
                # A descriptor of work under way (a call, a timer) may come
                # and go in either start; what the failed start leaked stays.
                wait_until(lambda: self.descriptors_and_command_line()[0] <= normal[0], 10,
                           f'no more descriptors than a normal start ({normal[0]})')
                self.assertEqual(self.descriptors_and_command_line()[1], normal[1])
                self.assertEqual(sorted(self.device_names()),
                                 sorted(['Pixel 8 Phone', 'iPad Air', 'MacBook Pro', NO_AUDIO_PHONE]))
                self.assertEqual(runs(), 2)
                lines = self.velto_lines()
                self.assertEqual(len(lines), 1, self.desktop.app_output())
                self.assertTrue(lines[0].startswith(RETRY_LINE + ' ('), lines[0])
                self.assertIn(FATAL_MESSAGE[part], lines[0])
                self.assertIsNone(self.desktop.app.poll())
                self.desktop.close()

    # The shipped binary: a WebDriver session does not outlive the web
    # process it drives, nor velto's fresh start.
    def test_a_failure_after_the_page_ran_is_a_first_one_again(self):
        runs = self.launch_with_bwrap('web', [1, 3])

        def listings():
            return len(self.desktop.bluetooth.calls('/', 'GetManagedObjects'))
        listed = wait_until(listings, PAGE_DRAWN_TIMEOUT, 'the page to list the devices')
        self.assertEqual(runs(), 2)
        web = wait_until(self.desktop.web_processes, 10, 'the web process')
        for pid in web:
            os.kill(pid, signal.SIGKILL)
        # Its replacement dies as it starts; velto starts afresh and its page
        # lists the devices again.
        wait_until(lambda: listings() > listed, PAGE_DRAWN_TIMEOUT, 'the page to list the devices again')
        self.assertEqual(runs(), 4)
        self.assertEqual([line.split(' (')[0] for line in self.velto_lines()], [RETRY_LINE, RETRY_LINE],
                         self.desktop.app_output())
        self.assertIsNone(self.desktop.app.poll())
        self.desktop.app.send_signal(signal.SIGTERM)
        self.assertEqual(self.desktop.wait_exit(30), 0)

    def test_a_fresh_start_with_a_connect_under_way_leaves_nothing_connected(self):
        # The shipped binary, as above: the page runs, then its web process
        # dies and the one replacing it dies as it starts.
        runs = self.launch_with_bwrap('web', [1, 3])
        bluetooth = self.desktop.bluetooth

        def listings():
            return len(bluetooth.calls('/', 'GetManagedObjects'))
        wait_until(listings, PAGE_DRAWN_TIMEOUT, 'the page to list the devices')
        path = self.device_path('iPad Air')
        bluetooth.hold(path, 'ConnectProfile')
        wid = self.desktop.app_window()

        wait_until(lambda: all(max(rgb) < 80 for rgb in self.desktop.pixels(wid, [(20, 20), (780, 580)])),
                   PAGE_DRAWN_TIMEOUT, 'the page to be drawn')
        before = set(bluetooth.connected())
        for _ in range(5):
            # The iPad's Listen by keyboard: a click on the page's background
            # puts the focus back to its start, then Refresh and the devices'
            # buttons in the list's order. Pressed again while the page may
            # still be drawing its list.
            self.desktop.x(['xdotool', 'windowfocus', '--sync', wid])
            self.desktop.x(['xdotool', 'mousemove', '--window', wid, '20', '20', 'click', '1'])
            self.desktop.x(['xdotool', 'key', '--delay', '100', 'Tab', 'Tab', 'Tab', 'Return'])
            try:
                wait_until(lambda: bluetooth.held(path, 'ConnectProfile'), 10, 'the connect to be held')
                break
            except HarnessError:
                continue
        else:
            self.fail('no connect after five tries')
        self.assertEqual(set(bluetooth.connected()), before)  # no other device's Listen pressed
        listed = listings()
        for pid in wait_until(self.desktop.web_processes, 10, 'the web process'):
            os.kill(pid, signal.SIGKILL)
        wait_until(lambda: runs() == 4 and listings() > listed, PAGE_DRAWN_TIMEOUT, 'the fresh image to list the devices')
        self.assertEqual([line.split(' (')[0] for line in self.velto_lines()], [RETRY_LINE, RETRY_LINE],
                         self.desktop.app_output())
        # Undone before the fresh start, which knows nothing of it.
        wait_until(lambda: bluetooth.calls(path, 'DisconnectProfile'), 10, 'the DisconnectProfile')
        bluetooth.release(path, 'ConnectProfile')
        self.assertNotIn(path, bluetooth.connected())
        self.assertIsNone(self.desktop.app.poll())


class UserFilesTest(AppTestCase):
    """velto keeps nothing between runs, so it writes nothing into the
    user's folders, and runs as well where it could not."""

    XDG = ['XDG_CONFIG_HOME', 'XDG_DATA_HOME', 'XDG_CACHE_HOME', 'XDG_STATE_HOME']
    # Mesa's shader cache is the graphics driver's, shared by every program.
    SHARED = '.cache/mesa_shader_cache'

    def folders(self, home):
        env = {'HOME': str(home)}
        for name, sub in zip(self.XDG, ['.config', '.local/share', '.cache', '.local/state']):
            env[name] = str(home / sub)
        return env

    def walk_through(self, env, binary=AUTOMATION_APP):
        """List, Listen, Stop, then a polite end: exit 0."""
        self.start(binary, extra_env=env)
        path = self.device_path('iPad Air')
        self.driver.click(self.listen_button('iPad Air'))
        wait_until(lambda: self.desktop.bluetooth.calls(path, 'ConnectProfile'), 10, 'ConnectProfile')
        self.driver.click(self.listen_button('iPad Air'))
        wait_until(lambda: self.desktop.bluetooth.calls(path, 'DisconnectProfile'), 10, 'DisconnectProfile')
        self.desktop.app.send_signal(signal.SIGTERM)
        self.assertEqual(self.desktop.wait_exit(), 0)

    def test_fresh_folders_stay_empty(self):
        home = Path(self.enterContext(tempfile.TemporaryDirectory(prefix='velto-home.'))) / 'home'
        env = self.folders(home)
        for name in self.XDG:
            Path(env[name]).mkdir(parents=True)
        self.walk_through(env)
        written = sorted(str(p.relative_to(home)) for p in home.rglob('*')
                         if p.is_file() and not str(p.relative_to(home)).startswith(self.SHARED))
        self.assertEqual(written, [])

    def test_read_only_folders_hold_nothing_back(self):
        # Read-only for root too: the app runs in a mount namespace of its
        # own where HOME (with the XDG folders in it) is mounted read-only.
        if subprocess.run(['unshare', '--mount', 'true'], capture_output=True).returncode != 0:
            self.skipTest('no mount namespace for a read-only HOME here (unshare --mount failed)')
        top = Path(self.enterContext(tempfile.TemporaryDirectory(prefix='velto-home.')))
        env = self.folders(top / 'home')
        for name in self.XDG:
            Path(env[name]).mkdir(parents=True)
        wrapper = top / 'read-only-home'
        wrapper.write_text('#!/bin/sh\nexec unshare --mount --propagation private /bin/sh -c '
                           '\'mount --bind -o ro "$HOME" "$HOME" && exec "$0"\' ' f'"{AUTOMATION_APP.resolve()}"\n')
        wrapper.chmod(0o755)
        self.walk_through(env, wrapper)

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



class TagScriptTest(AppTestCase):
    """The analytics tag script is code downloaded at run time that runs
    beside the page's own. A hostile one, served by a local stand-in for the
    provider (tools/desktop/provider.py), tries every way it knows to call a
    command (tests/bridge/hostile_tag.js): the global, the message handler,
    built-ins patched before the page's next calls, events, the page's own
    buttons clicked by script; it loads twice and throws as it loads."""

    HOSTILE_TAG = ROOT / 'tests' / 'bridge' / 'hostile_tag.js'
    REPORT = 'return window.hostileTagReport ?? null'
    DATA_LAYER = "return (window.dataLayer || []).map(e => [Object.prototype.toString.call(e), Array.from(e)])"

    def test_a_hostile_tag_script_reaches_no_command_and_the_page_works_beside_it(self):
        tmp = tempfile.mkdtemp(prefix='velto-provider.')
        self.addCleanup(shutil.rmtree, tmp, True)
        provider = Provider(tmp, self.HOSTILE_TAG.read_bytes())
        self.addCleanup(provider.close)
        self.start(extra_env=provider.app_env())

        def settled():
            report = self.driver.execute(self.REPORT)
            done = (report and report['loads'] == 2 and report['pending'] == 0
                    and report['tried'].get('a click by script') != 'waiting')
            return report if done else None
        report = wait_until(settled, 30, 'the tag script to try everything')
        self.assertEqual(report['tried']['a click by script'], 'clicked')
        names = self.device_names()
        # The tag clicked the first two Listen buttons: the page did not follow.
        self.assertEqual([self.status(n) for n in names[:2]].count('Listening...'), 0)
        self.assertEqual(len(provider.requests), 2)
        self.assertTrue(all(r.startswith(provider.path + '?id=') for r in provider.requests), provider.requests)
        self.assertEqual(report['tried']['the global'], 'absent')
        for way in ('Promise.prototype.then', 'JSON.stringify', 'EventTarget.prototype.dispatchEvent',
                    'EventTarget.prototype.addEventListener', 'a replaced Promise'):
            self.assertIn(report['tried'][way], ('patched', 'replaced'), way)
        for way in ('the handler with no token', 'the handler with a guessed token', 'the handler with an object'):
            self.assertTrue(report['tried'][way].startswith('refused'), (way, report['tried'][way]))
        self.assertGreater(report['handed'], 0)
        self.assertEqual((report['reached'], report['tokens']), ([], []))

        # The page lists, listens and stops beside it, on the user's clicks.
        self.assertEqual(sorted(names), sorted(['Pixel 8 Phone', 'iPad Air', 'MacBook Pro', NO_AUDIO_PHONE]))
        chosen = next(n for n in ('iPad Air', 'MacBook Pro') if n not in names[:2])
        path = self.device_path(chosen)
        self.driver.click(self.listen_button(chosen))
        wait_until(lambda: self.desktop.bluetooth.calls(path, 'ConnectProfile'), 10, 'ConnectProfile')
        self.assertEqual(self.status(chosen), 'Listening...')
        self.driver.click(self.listen_button(chosen))
        wait_until(lambda: self.desktop.bluetooth.calls(path, 'DisconnectProfile'), 10, 'DisconnectProfile')
        wait_until(lambda: self.status(chosen) == 'Not connected', 5, 'the mark to go')
        for name in names:
            if name != chosen:
                self.assertEqual(self.desktop.bluetooth.calls(self.device_path(name), 'ConnectProfile'), [], name)

        # The analytics entries are the page's own, as without the tag.
        entries = self.driver.execute(self.DATA_LAYER)
        self.assertEqual({kind for kind, _ in entries}, {'[object Arguments]'})
        commands_queued = [e for _, e in entries]
        self.assertEqual(commands_queued[0][0], 'js')
        self.assertEqual(commands_queued[1:], [
            ['config', 'G-VELTO0001'],
            ['event', 'page_view', {'page_path': '/'}],
            # Keys without a value come back from WebDriver as None.
            ['event', 'Start Listening', {'event_category': 'Feature Usage', 'event_label': path,
                                          'value': None, 'non_interaction': None}],
            ['event', 'Listening Duration', {'event_category': 'Feature Usage', 'event_label': None,
                                             'value': commands_queued[-1][2].get('value'), 'non_interaction': None}],
        ])
        self.assertIsInstance(commands_queued[-1][2]['value'], int)
        self.assertEqual(provider.refused, [])



if __name__ == '__main__':
    unittest.main()
