"""velto.exe end to end under Wine and Xvfb, with the stand-in WebView2
(standin_app.py) and the stand-in Windows Runtime classes: what the view is
set up with, the assets, the bridge, the navigation policy, the view's
process failures and the two ways out, each leaving no COM object behind.

usage: velto_e2e_test.py VELTO_EXE LOADER_DLL WINRT_DLL RECORDER_EXE PREFIX
"""
import json
import os
import re
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..'))
sys.path.insert(0, HERE)
from standin_app import CLEAN_REPORT, OPENER_SCHEMES, ORIGIN, StandinApp, standin_enum  # noqa: E402
from wine_desktop import WineDesktop, wait_until  # noqa: E402

VELTO, LOADER, WINRT_DLL, RECORDER, PREFIX, PROBE = sys.argv[1:7]
SOURCE = os.path.abspath(os.path.join(HERE, '..', '..', '..'))
PAGE = os.path.join(SOURCE, 'page', 'dist')
WINRT_HEADER = os.path.join(SOURCE, 'tests', 'winrt', 'standin', 'standin_control.h')
HOSTILE_TAG = os.path.join(SOURCE, 'tests', 'bridge', 'hostile_tag.js')
FOREIGN_CALLER = "only the app's own page may call its commands"
TYPES = {'.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml',
         '.png': 'image/png', '.json': 'application/json'}

# COREWEBVIEW2_PROCESS_FAILED_KIND
BROWSER_EXITED, RENDER_EXITED, RENDER_UNRESPONSIVE, FRAME_RENDER_EXITED, UTILITY_EXITED, SANDBOX_EXITED, \
    GPU_EXITED, PPAPI_PLUGIN_EXITED, PPAPI_BROKER_EXITED, UNKNOWN_EXITED = range(10)
PAGE_REPLACED = 'the page was replaced before the reply arrived'

# Stand-in device flags (tests/winrt/standin/standin_control.h).
PLAYBACK, CONNECTED = 1, 2


def page_files():
    for folder, _, files in os.walk(PAGE):
        for name in files:
            path = os.path.join(folder, name)
            yield '/' + os.path.relpath(path, PAGE).replace(os.sep, '/'), path


class VeltoEndToEnd(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desk = cls.enterClassContext(WineDesktop(PREFIX))

    def launch(self, setup=(), wait_for_page=True):
        app = StandinApp(self.desk, VELTO, LOADER, WINRT_DLL, RECORDER)
        self.addCleanup(app.close)
        app.start(setup, wait_for_page=wait_for_page)
        return app

    def launch_with_a_phone(self):
        """velto with one stand-in device that can play, 'p', and the page's call token."""
        app = self.launch()
        app.op('winrt', fn='add_device', dll=app.winrt_dll, device='p', name='Pixel Phone', flags=PLAYBACK)
        return app, app.token()

    def assert_clean_exit(self, app, status, stderr, report, code=0):
        self.assertEqual(status, code, stderr)
        self.assertIsNotNone(report, 'the stand-in wrote no report at exit')
        self.assertEqual(report, CLEAN_REPORT, stderr)
        wait_until(lambda: self.desk.tray_window() is None, 30, 'the tray icon to go')

    def close_fatal_dialog(self, app, error):
        """The fatal error's task dialog as a user meets it: found by its
        title, `error` among its texts, OK pressed; then velto ends with 101
        and the same error as its one line on standard error."""
        listing = self.desk.run([PROBE, 'Error', 'list'])
        self.assertEqual(listing.returncode, 0, listing.stderr)
        lines = [line.split('\t') for line in listing.stdout.splitlines()]
        self.assertEqual(lines[0], ['window', '#32770'])  # a dialog box
        texts = [c[2] for c in lines if c[0] == 'child']
        self.assertIn('velto cannot start', texts)
        self.assertTrue(any(re.fullmatch(error, text) for text in texts), texts)
        self.assertIsNone(app.proc.poll(), 'velto did not wait for the dialog')
        pressed = self.desk.run([PROBE, 'Error', 'press:OK', 'gone'])
        self.assertEqual(pressed.returncode, 0, pressed.stderr)
        status, stderr, _ = app.finish()
        self.assertEqual(status, 101, stderr)
        self.assertEqual(len(stderr), 1, stderr)
        self.assertRegex(stderr[0], '^' + error + '$')

    # --- the page, the view, the assets ---------------------------------------------

    def test_view_settings_assets_bridge_and_navigation_then_closing_the_window(self):
        app = self.launch()
        state = app.op('state')
        view = state['view']
        with self.subTest('the view as velto sets it up'):
            self.assertEqual((state['environments'], state['controllers']), (1, 1))
            self.assertTrue(state['user_data_folder'].endswith('\\EBWebView'), state['user_data_folder'])
            settings = view['settings']
            self.assertTrue(settings['IsScriptEnabled'])
            self.assertTrue(settings['IsWebMessageEnabled'])
            self.assertFalse(settings['AreDevToolsEnabled'])
            self.assertFalse(settings['IsZoomControlEnabled'])
            self.assertFalse(settings['IsPinchZoomEnabled'])
            self.assertFalse(settings['AreBrowserAcceleratorKeysEnabled'])
            self.assertEqual(view['filters'], [{'uri': ORIGIN + '/*', 'context': 0}])  # ..._CONTEXT_ALL
            self.assertEqual([s['ready'] for s in view['scripts']], [True])
            left, top, right, bottom = state['controller']['bounds']
            self.assertEqual((left, top), (0, 0))
            self.assertGreater(right, 0)
            self.assertGreater(bottom, 0)

        with self.subTest('every asset with its embedded bytes and type, whatever the method or headers'):
            files = dict(page_files())
            self.assertIn('/index.html', files)
            for path, file in files.items():
                for method, headers in (('GET', {}), ('POST', {'Content-Type': 'text/plain'}),
                                        ('HEAD', {'Range': 'bytes=0-1', 'X-Odd': '\u00e9\u0000'})):
                    got = app.request(path, method=method, headers=headers)
                    self.assertEqual(got['status'], 200, path)
                    self.assertEqual(got['headers'], 'Content-Type: ' + TYPES[os.path.splitext(path)[1]], path)
                    with open(file, 'rb') as f:
                        self.assertEqual(got['body'], f.read(), path)
                    self.assertEqual(got['stream_refs_left'], 0, 'velto kept a reference to the response stream')
            with open(files['/index.html'], 'rb') as f:
                index = f.read()
            for path in ('/', '/devices', '/devices/', '/index', '/x?y=1#z', '/' + 'a' * 4000, '/%2e%2e/etc/passwd',
                         '/..\\..\\windows\\win.ini'):
                got = app.request(path)
                self.assertEqual((got['status'], got['body']), (200, index), path)

        with self.subTest('every request to the origin is answered by velto, 404 at worst'):
            for broken in ('request', 'uri'):
                got = app.request('/index.html', **{'break': broken})
                self.assertEqual(got.get('status'), 404, f'{broken} unreadable: {got}')
                self.assertEqual(got['stream_refs_left'], 0)
            # Not the origin: never matched by velto's filter, never served.
            for uri in ('http://velto.localhost.evil/', 'http://velto.localhost@evil/', 'https://velto.localhost/'):
                got = app.request(uri)
                self.assertTrue(got.get('network'), f'{uri}: {got}')

        token = app.token()
        with self.subTest('the stand-in devices, listed in key order'):
            app.op('winrt', fn='add_device', dll=app.winrt_dll, device='p', name='Pixel Phone', flags=PLAYBACK | CONNECTED)
            app.op('winrt', fn='add_device', dll=app.winrt_dll, device='l', name='Work Laptop', flags=PLAYBACK)
            reply = app.call('list_bluetooth_devices', {}, 'list-1', token)
            self.assertTrue(reply['ok'], reply)
            self.assertEqual(reply['value'], [
                {'id': 'p', 'name': 'Pixel Phone', 'type': 'phone', 'connected': True, 'battery': None, 'ip': None},
                {'id': 'l', 'name': 'Work Laptop', 'type': 'computer', 'connected': False, 'battery': None,
                 'ip': None}])
            # The order of the keys is the router's own (json keeps it).
            self.assertEqual([list(e) for e in reply['value']], [['id', 'name', 'type', 'connected', 'battery', 'ip']] * 2)

        with self.subTest('Listen starts a connection, Stop releases it'):
            starts = app.winrt_counter('start_calls', WINRT_HEADER)
            reply = app.call('listen_to_device', {'id': 'p'}, 7, token)
            self.assertTrue(reply['ok'], reply)
            # The worker goes on after the reply.
            wait_until(lambda: app.winrt_counter('open_connections', WINRT_HEADER) == 1, 30, 'the connection to open')
            self.assertEqual(app.winrt_counter('start_calls', WINRT_HEADER), starts + 1)
            self.assertEqual(app.winrt_counter('live_connections', WINRT_HEADER), 1)
            self.assertEqual(app.call('get_connection_status', {}, 8, token), {'id': 8, 'ok': True, 'value': 'Active'})
            self.assertTrue(app.call('stop_listening', {}, 9, token)['ok'])
            wait_until(lambda: app.winrt_counter('live_connections', WINRT_HEADER) == 0, 30,
                       'the connection to be released')
            self.assertEqual(app.call('get_connection_status', {}, 10, token), {'id': 10, 'ok': True, 'value': None})

        with self.subTest('calls that are refused, or dropped unanswered'):
            refused = app.call('greet', {'name': 'x'}, 'bad-token', token='0' * 32)
            self.assertFalse(refused['ok'])
            before = len(app.posted())
            dropped = [
                dict(text=json.dumps({'id': 1, 'token': token, 'name': 'greet', 'args': '{"name":"x"}'}),
                     source='http://velto.localhost.evil/'),
                dict(text=json.dumps({'id': 2, 'token': token, 'name': 'greet', 'args': '{"name":"x"}'}),
                     source='file:///C:/page.html'),
                dict(text=json.dumps({'id': 3, 'token': token, 'name': 'greet', 'args': '{}'}), source='about:blank'),
                dict(text='{"id": 4, "token": ', source=ORIGIN + '/'),
                dict(text='[1, 2]', source=ORIGIN + '/'),
                dict(text='{"token": "%s", "name": "greet"}' % token, source=ORIGIN + '/'),
                dict(text=json.dumps({'id': 5, 'token': token, 'name': 'greet', 'args': '{}'}), source=ORIGIN + '/',
                     as_string=False),
                dict(text=json.dumps({'id': 6, 'token': token, 'name': 'greet',
                                      'args': json.dumps({'name': 'x' * (4 << 20)})}), source=ORIGIN + '/'),
            ]
            for message in dropped:
                app.op('message', **message)
            # Drops and refusals are decided at once, on the UI thread: had any
            # been answered, its reply would be here before the op's answer.
            self.assertEqual(len(app.posted()), before)
            self.assertEqual(app.call('greet', {'name': 'Ada'}, 'after', token)['value'],
                             "Hello, Ada! You've been greeted from C++!")

        with self.subTest('navigations, new windows and downloads off the origin'):
            opened = ['https://example.com/a?b=c', 'http://example.com/', 'mailto:someone@example.com',
                      'tel:+123456789']
            hostile = ['file:///C:/windows/win.ini', 'javascript:alert(1)', 'data:text/html,<b>x</b>',
                       'blob:http://velto.localhost/1234', 'http://user:pw@example.com/', 'ftp://example.com/',
                       'ms-settings:privacy', 'http://velto.localhost.evil/', 'https://example.com/' + 'a' * 300]
            for uri in opened + hostile:
                for user in (False, True):
                    with self.subTest(uri=uri[:80], user=user):
                        self.assertTrue(app.op('navigate', uri=uri, user=user)['cancelled'])
                        self.assertTrue(app.op('frame_navigate', uri=uri, user=user)['cancelled'])
                        self.assertEqual(app.op('new_window', uri=uri, user=user)['handled'], True)
                        self.assertEqual(app.op('new_window', uri=uri, user=user)['new_window'], False)
            for uri in (ORIGIN + '/', ORIGIN + '/devices'):
                self.assertFalse(app.op('navigate', uri=uri, user=True)['cancelled'])
                self.assertFalse(app.op('frame_navigate', uri=uri)['cancelled'])
                self.assertTrue(app.op('new_window', uri=uri, user=True)['handled'])
            download = app.op('download', uri='https://example.com/f.exe', user=True)
            self.assertEqual((download['cancel'], download['handled']), (True, True))
            # Each user-initiated navigation and new window with an external
            # scheme asks the system's handler once; nothing else does.
            # http and https ones, hostile or not, are the system browser's
            # business, as on Linux: navigate, frame and two new windows.
            expected = sorted(uri for uri in opened + hostile if uri.split(':')[0] in OPENER_SCHEMES for _ in range(4))
            try:
                wait_until(lambda: len(app.found('opened')) >= len(expected), 60, 'the default handler to be asked')
            finally:
                self.assertEqual(sorted(e['uri'] for e in app.found('opened')), expected)

        with self.subTest('closing the window ends velto with 0, leaving nothing'):
            app.op('close_window')
            self.assert_clean_exit(app, *app.finish())

    def test_tray_quit_ends_velto_with_0_leaving_nothing(self):
        app = self.launch()
        tray = wait_until(self.desk.tray_window, 30, 'the tray icon')
        x, y, _, height = tray
        # One icon in Wine's tray: at its left end, one cell wide.
        self.desk.click(x + height // 2, y + height // 2, button=3)
        items = wait_until(lambda: app.op('menu')['items'], 30, 'the tray menu')
        quit_item = [item for item in items if item['text'].replace('&', '') == 'Quit']
        self.assertEqual(len(quit_item), 1, items)
        left, top, right, bottom = quit_item[0]['rect']
        self.desk.click((left + right) // 2, (top + bottom) // 2)
        self.assert_clean_exit(app, *app.finish())

    # --- the view's own faults ---------------------------------------------------------

    def test_the_page_is_opened_only_once_the_invoke_script_is_in_place(self):
        app = self.launch([{'op': 'hold', 'what': 'add_script'}], wait_for_page=False)
        app.wait_event('held', lambda e: e['what'] == 'add_script')
        # Any navigation velto started meanwhile runs before this op (one queue).
        self.assertEqual(app.op('state')['view']['navigations'], 0, app.found('navigated'))
        app.op('release', what='add_script')
        page = app.wait_event('navigated', lambda e: e['uri'] == ORIGIN + '/')
        self.assertEqual((page['cancelled'], page['pending_scripts']), (False, []))
        self.assertEqual(len(page['scripts']), 1)
        self.assertIn("const token = '", page['scripts'][0])
        app.op('close_window')
        self.assert_clean_exit(app, *app.finish())

    def test_the_tag_script_beside_the_injected_script_gets_no_command(self):
        # The stand-in runs no script: Node runs velto.exe's own invoke
        # script with the page's claim and the hostile tag beside it, and
        # velto.exe answers what left that document.
        app = self.launch()
        script = next(s['text'] for s in app.op('state')['view']['scripts'] if 'claim' in s['text'])
        with tempfile.NamedTemporaryFile('w', suffix='.js', encoding='utf-8') as f:
            f.write(script)
            f.flush()
            run = subprocess.run(['node', os.path.join(HERE, 'tag_beside_script.mjs'), f.name, HOSTILE_TAG],
                                 capture_output=True, text=True, timeout=60, check=True)
        beside = json.loads(run.stdout)
        report = beside['report']
        self.assertFalse(beside['left'], 'the claim left a global behind')
        self.assertEqual((report['loads'], report['tried']['the global']), (2, 'absent'))
        self.assertEqual(report['tried']['Promise.prototype.then'], 'patched')
        self.assertGreater(report['handed'], 0)
        self.assertEqual((report['reached'], report['tokens']), ([], []))
        # What left the document: the page's two calls and the tag's two
        # guesses at each of its loads. velto answers them in order, on one
        # thread.
        ids = [json.loads(text)['id'] for text in beside['posted']]
        self.assertEqual(len(ids), 6, beside['posted'])
        for text in beside['posted']:
            app.op('message', text=text, source=ORIGIN + '/')
        wait_until(lambda: all(ids[i] in {m.get('id') for m in app.posted()} for i in beside['page']), 30,
                   "the page's replies")
        replies = {m['id']: m for m in app.posted() if m.get('id') in ids}
        self.assertEqual([replies[ids[i]]['value'] for i in beside['page']],
                         ["Hello, page! You've been greeted from C++!", "Hello, again! You've been greeted from C++!"])
        for i, call_id in enumerate(ids):
            if i not in beside['page']:
                self.assertEqual(replies.get(call_id), {'id': call_id, 'ok': False, 'value': FOREIGN_CALLER})
        app.op('close_window')
        self.assert_clean_exit(app, *app.finish())

    def test_browser_keys_a_closed_connection_minimising_and_a_replaced_page(self):
        app, token = self.launch_with_a_phone()

        def listen(call_id):
            self.assertTrue(app.call('listen_to_device', {'id': 'p'}, call_id, token)['ok'])
            wait_until(lambda: app.winrt_counter('open_connections', WINRT_HEADER) == 1, 30, 'the connection to open')

        def status(call_id):
            return app.call('get_connection_status', {}, call_id, token)['value']

        listen('listen-1')
        with self.subTest('F5 and Ctrl+R reload nothing: the device plays on, as the page shows'):
            for key in ('F5', 'ctrl+r', 'ctrl+shift+r'):
                self.assertFalse(app.op('key', key=key)['reloaded'], key)
            self.assertEqual(app.op('state')['view']['reloads'], 0)
            self.assertEqual(app.winrt_counter('open_connections', WINRT_HEADER), 1)
            self.assertEqual(status('status-1'), 'Active')

        with self.subTest('the device closes the connection: the next status is null'):
            self.assertEqual(app.op('winrt', fn='close_connections', dll=app.winrt_dll)['closed'], 1)
            self.assertIsNone(status('status-2'))
            self.assertEqual(app.winrt_counter('live_connections', WINRT_HEADER), 0)

        with self.subTest('minimised, the view is hidden; restored, it is shown again'):
            app.op('show_window', how='minimise')
            self.assertFalse(app.op('state')['controller']['visible'])
            app.op('show_window', how='restore')
            self.assertTrue(app.op('state')['controller']['visible'])

        with self.subTest('the page replaced by a navigation: the listening ends'):
            listen('listen-2')
            self.assertFalse(app.op('navigate', uri=ORIGIN + '/', user=True)['cancelled'])
            wait_until(lambda: app.winrt_counter('live_connections', WINRT_HEADER) == 0, 30, 'the listening to end')

        app.op('close_window')
        self.assert_clean_exit(app, *app.finish())

    def test_process_failures_reload_recreate_or_leave_the_page_alone(self):
        app, token = self.launch_with_a_phone()

        def reloads():
            return app.op('state')['view']['reloads']

        with self.subTest('GPU, utility and other helpers: the page, its calls and the listening stay'):
            self.assertTrue(app.call('listen_to_device', {'id': 'p'}, 'listen', token)['ok'])
            # The worker goes on after the reply; a connection that exists is
            # what a crash must end (that Listen opens it is checked above).
            wait_until(lambda: app.winrt_counter('live_connections', WINRT_HEADER) == 1, 30, 'the connection')
            # A call the page waits for: a listing the stand-in never finishes.
            operations = standin_enum(WINRT_HEADER, 'StandinOperation')
            timings = standin_enum(WINRT_HEADER, 'StandinTiming')
            app.op('winrt', fn='set_operation', dll=app.winrt_dll, operation=operations['op_find_all'],
                   timing=timings['never'], outcome=0, error=0)
            app.op('message', source=ORIGIN + '/', text=json.dumps(
                {'id': 'pending', 'token': token, 'name': 'list_bluetooth_devices', 'args': '{}'}))
            before = len(app.posted())
            for kind in (GPU_EXITED, UTILITY_EXITED, SANDBOX_EXITED, FRAME_RENDER_EXITED, PPAPI_PLUGIN_EXITED,
                         PPAPI_BROKER_EXITED, UNKNOWN_EXITED):
                app.op('process_failed', kind=kind)
            self.assertEqual(reloads(), 0)
            self.assertEqual(len(app.posted()), before, app.posted()[before:])
            self.assertEqual(app.winrt_counter('live_connections', WINRT_HEADER), 1)

        with self.subTest('an unresponsive page is given up at the third report in a row, not before'):
            for _ in range(2):
                app.op('process_failed', kind=RENDER_UNRESPONSIVE)
            self.assertEqual(reloads(), 0)
            self.assertEqual(app.winrt_counter('live_connections', WINRT_HEADER), 1)
            # A page that answers again starts the count anew.
            self.assertTrue(app.call('greet', {'name': 'awake'}, 'awake', token)['ok'])
            for _ in range(2):
                app.op('process_failed', kind=RENDER_UNRESPONSIVE)
            self.assertEqual(reloads(), 0)
            self.assertEqual(app.winrt_counter('live_connections', WINRT_HEADER), 1)
            app.op('process_failed', kind=RENDER_UNRESPONSIVE)
            self.assertEqual(reloads(), 1)

        with self.subTest('render process gone: the listening ends, one reload, then none until the page calls'):
            # Another failure before the reloaded page has called does not
            # reload again.
            app.op('process_failed', kind=RENDER_EXITED)
            self.assertEqual(reloads(), 1)
            self.assertEqual(app.reply('pending'), {'id': 'pending', 'ok': False, 'value': PAGE_REPLACED})
            # The reloaded page shows no listening, so none may go on.
            wait_until(lambda: app.winrt_counter('live_connections', WINRT_HEADER) == 0, 30, 'the listening to end')
            page = app.wait_event('navigated', lambda e: e['reload'])
            self.assertEqual((page['uri'], page['cancelled']), (ORIGIN + '/', False))
            token = app.token()
            self.assertTrue(app.call('greet', {'name': 'again'}, 'after-reload', token)['ok'])
            app.op('process_failed', kind=RENDER_EXITED)
            self.assertEqual(reloads(), 2)

        with self.subTest('a storm of failures of every kind but the browser'):
            for round_ in range(20):
                for kind in range(1, 10):
                    app.op('process_failed', kind=kind)
            self.assertEqual(reloads(), 2)
            token = app.token()
            self.assertTrue(app.call('greet', {'name': 'storm'}, 'after-storm', token)['ok'])

        with self.subTest('browser process gone: the listening ends, a new environment and view, the page again'):
            app.op('winrt', fn='set_operation', dll=app.winrt_dll, operation=operations['op_find_all'],
                   timing=timings['at_once'], outcome=0, error=0)
            self.assertTrue(app.call('listen_to_device', {'id': 'p'}, 'listen-again', token)['ok'])
            wait_until(lambda: app.winrt_counter('live_connections', WINRT_HEADER) == 1, 30, 'the connection')
            app.op('process_failed', kind=BROWSER_EXITED)
            wait_until(lambda: app.winrt_counter('live_connections', WINRT_HEADER) == 0, 30, 'the listening to end')
            app.wait_event('controller', count=2)
            page = app.wait_event('navigated', lambda e: e['uri'] == ORIGIN + '/' and not e['reload'], count=2)
            self.assertEqual((page['cancelled'], page['pending_scripts'], len(page['scripts'])), (False, [], 1))
            state = app.op('state')
            self.assertEqual((state['environments'], state['controllers']), (2, 2))
            self.assertFalse(state['view']['settings']['IsPinchZoomEnabled'])
            token = app.token()
            self.assertEqual(app.request('/')['status'], 200)
            self.assertTrue(app.call('greet', {'name': 'new view'}, 'new-view', token)['ok'])

        with self.subTest('browser process gone again and no new one: the fatal text in a dialog, status 101'):
            app.op('fail', what='environment', hr=0x80004005 - (1 << 32))
            app.op('process_failed', kind=BROWSER_EXITED)
            self.close_fatal_dialog(app, r'error while running velto: cannot create the WebView2 environment: .*'
                                         r'\(0x80004005\)')
            wait_until(lambda: self.desk.tray_window() is None, 30, 'the tray icon to go')

    def test_an_environment_refused_at_start_is_shown_in_a_dialog_then_status_101(self):
        app = self.launch(setup=[{'op': 'fail', 'what': 'environment', 'hr': 0x80070005 - (1 << 32)}],
                          wait_for_page=False)  # E_ACCESSDENIED
        self.close_fatal_dialog(app, r'Failed to setup app: .*\(0x80070005\)')


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
