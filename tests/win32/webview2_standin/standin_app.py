"""velto.exe under Wine with the stand-in WebView2Loader.dll beside it: the
test plays the page and the browser process through the stand-in's control
connection (webview2_standin.cpp describes the ops and events).

    with WineDesktop(prefix) as desk:
        app = StandinApp(desk, velto_exe, loader_dll, winrt_dll, recorder_exe)
        # or the velto.exe installed in a folder of the prefix, run there:
        #   StandinApp(desk, None, loader_dll, winrt_dll, folder=install_dir)
        app.start()                        # runs until velto's first navigation
        app.op('request', uri='http://velto.localhost/')
        status, stderr, report = app.finish()
"""
import base64
import json
import os
import re
import shutil
import socket
import subprocess
import tempfile
import threading
import time

ORIGIN = 'http://velto.localhost'
# The stand-in's report of a velto that ended leaving nothing: no object of
# its alive, no handler or stream of velto's still referenced, no call to a
# member velto is not meant to use.
CLEAN_REPORT = {'live': 0, 'leaked_handlers': 0, 'leaked_streams': 0, 'other_calls': 0}
OPENER_SCHEMES = ('http', 'https', 'mailto', 'tel')


def windows_path(path, prefix=None):
    """`path` as Windows programs see it: on C: where it lies in the drive_c
    of `prefix`, else on Z: (the host's root)."""
    path = os.path.abspath(path)
    if prefix is not None:
        drive_c = os.path.join(os.path.abspath(prefix), 'drive_c')
        if os.path.commonpath([path, drive_c]) == drive_c:
            return 'C:\\' + os.path.relpath(path, drive_c).replace('/', '\\').removeprefix('.')
    return 'Z:' + path.replace('/', '\\')


def standin_enum(header, enum):
    """The values of one enumeration of the stand-in Windows Runtime classes'
    control header, by name without the "standin_" prefix."""
    with open(header, encoding='utf-8') as f:
        text = f.read()
    body = re.search(r'enum ' + enum + r'\s*\{(.*?)\};', text, re.S).group(1)
    body = re.sub(r'//[^\n]*', '', body)
    names = [part.strip() for part in body.split(',') if part.strip()]
    if any('=' in name for name in names):
        raise ValueError(f'{enum}: explicit values are not read')
    return {name[len('standin_'):]: number for number, name in enumerate(names)}


class StandinApp:
    def __init__(self, desk, velto, loader, winrt_dll, recorder=None, folder=None):
        """Runs a copy of `velto` with `loader` beside it in a temporary
        folder; or, given `folder` (a folder of the prefix), the velto.exe
        in it as it is, under its C: path, with `loader` put in place of the
        WebView2Loader.dll there. Without `recorder` velto's handlers for
        outside addresses are left as they are."""
        self.desk = desk
        self.winrt_dll = windows_path(winrt_dll)
        self.recorder = recorder and windows_path(recorder)
        self._dir = tempfile.TemporaryDirectory(prefix='velto-standin-')
        # velto loads WebView2Loader.dll from its own folder only.
        if folder is None:
            folder = self._dir.name
            shutil.copy(velto, os.path.join(folder, 'velto.exe'))
        shutil.copy(loader, os.path.join(folder, 'WebView2Loader.dll'))
        self.exe = windows_path(os.path.join(folder, 'velto.exe'), desk.prefix)
        self.report_path = os.path.join(self._dir.name, 'report.json')
        self._server = socket.socket()
        self._server.bind(('127.0.0.1', 0))
        self._server.listen(8)
        self.port = self._server.getsockname()[1]
        self._cond = threading.Condition()
        self._replies = {}
        self.events = []
        self._next_id = 0
        self._control = None
        self._openers = None
        self.proc = None
        self._err = tempfile.TemporaryFile('w+')
        self._out = tempfile.TemporaryFile('w+')

    # --- the connections ---------------------------------------------------------

    def _read(self, conn):
        with conn, conn.makefile('r', encoding='utf-8') as lines:
            for line in lines:
                message = json.loads(line)
                with self._cond:
                    if 'event' in message:
                        self.events.append(message)
                    else:
                        self._replies[message.get('id')] = message
                    self._cond.notify_all()
        with self._cond:
            if conn is self._control:
                self._control_closed = True
            self._cond.notify_all()

    def _accept(self):
        # The stand-in first, then one connection per opener_recorder run.
        while True:
            try:
                conn, _ = self._server.accept()
            except OSError:
                return
            with self._cond:
                if self._control is None:
                    self._control = conn
                    self._control_closed = False
                self._cond.notify_all()
            threading.Thread(target=self._read, args=(conn,), daemon=True).start()

    def _wait(self, condition, what, timeout):
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                result = condition()
                if result:
                    return result
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(f'timed out waiting for {what}')
                self._cond.wait(left)

    # --- the test's side -------------------------------------------------------------

    def start(self, setup=(), wait_for_page=True, extra_env=None):
        """Starts velto.exe; `setup` ops run before the stand-in answers
        velto's first call (failures, held completions)."""
        threading.Thread(target=self._accept, daemon=True).start()
        env = self.desk.env(VELTO_WEBVIEW2_STANDIN_PORT=str(self.port),
                            VELTO_WEBVIEW2_STANDIN_REPORT=windows_path(self.report_path), **(extra_env or {}))
        self.proc = self.desk.start([self.exe], stdin=subprocess.DEVNULL, stdout=self._out, stderr=self._err,
                                    env=env)
        try:
            self._wait(lambda: self._control is not None or self.proc.poll() is not None, 'the stand-in to connect', 60)
        finally:
            if self._control is None:
                self._err.seek(0)
                raise AssertionError(f'the stand-in did not connect; velto: {self.proc.poll()}, {self._err.read()}')
        self.wait_event('hello', timeout=60)
        self.op('winrt', fn='register', dll=self.winrt_dll)
        if self.recorder:
            self._openers = self.op('register_opener', schemes=list(OPENER_SCHEMES),
                                    command=f'"{self.recorder}" "%1"')['previous']
        for step in setup:
            self.op(**step)
        self.op('go')
        if wait_for_page:
            self.wait_event('navigated', lambda e: e['uri'] == ORIGIN + '/' and not e['cancelled'], timeout=60)

    def op(self, op, timeout=60, **args):
        with self._cond:
            self._next_id += 1
            number = self._next_id
        line = json.dumps(dict(args, id=number, op=op)) + '\n'
        self._control.sendall(line.encode('utf-8'))
        reply = self._wait(lambda: self._replies.pop(number, None), f'the answer to {op}', timeout)
        if 'error' in reply:
            raise AssertionError(f'{op}: {reply["error"]}')
        return reply

    def found(self, kind, where=None):
        with self._cond:
            return [e for e in self.events if e['event'] == kind and (where is None or where(e))]

    def wait_event(self, kind, where=None, count=1, timeout=30):
        return self._wait(lambda: (lambda hits: hits if len(hits) >= count else None)(self.found(kind, where)),
                          f'{count} {kind} event(s)', timeout)[count - 1]

    def posted(self):
        """The texts velto posted to the page so far, parsed."""
        return [json.loads(e['text']) for e in self.found('posted')]

    def request(self, path_or_uri, **args):
        uri = path_or_uri if '://' in path_or_uri or ':' in path_or_uri.split('/')[0] else ORIGIN + path_or_uri
        reply = self.op('request', uri=uri, **args)
        if 'body' in reply:
            reply['body'] = base64.b64decode(reply['body'])
        return reply

    def token(self):
        for script in self.op('state')['view']['scripts']:
            found = re.search(r"const token = '([0-9a-f]+)'", script['text'])
            if found:
                return found.group(1)
        raise AssertionError('no invoke script with a token')

    def call(self, name, args, call_id, token=None, source=ORIGIN + '/'):
        """Posts a call as the page's script would and returns the reply
        velto posts back for it."""
        message = {'id': call_id, 'token': token or self.token(), 'name': name, 'args': json.dumps(args)}
        self.op('message', text=json.dumps(message), source=source)
        return self.reply(call_id)

    def reply(self, call_id, timeout=60):
        found = self._wait(lambda: [m for m in self.posted() if m.get('id') == call_id], f'the reply to {call_id}',
                           timeout)
        return found[0]

    def winrt_counter(self, name, header):
        return self.op('winrt', fn='counter', dll=self.winrt_dll, which=standin_enum(header, 'StandinCounter')[name])['value']

    def finish(self, timeout=60):
        """Waits for velto to end: (status, stderr lines, the stand-in's report)."""
        try:
            status = self.proc.wait(timeout=timeout)
        finally:
            if self.proc.poll() is None:
                self.proc.kill()
                self.proc.wait()
        self._err.seek(0)
        stderr = self._err.read().replace('\r\n', '\n').splitlines()
        report = None
        if os.path.exists(self.report_path):
            with open(self.report_path, encoding='utf-8') as f:
                report = json.load(f)
        return status, stderr, report

    def _restore_openers(self):
        # The prefix is shared with the other desktop tests, which expect
        # Wine's own handlers.
        lines = ['Windows Registry Editor Version 5.00', '']
        for scheme, command in self._openers.items():
            key = f'HKEY_LOCAL_MACHINE\\Software\\Classes\\{scheme}'
            if command is None:
                lines += [f'[-{key}]', '']
            else:
                value = command.replace('\\', '\\\\').replace('"', '\\"')
                lines += [f'[{key}\\shell\\open\\command]', f'@="{value}"', '']
        path = os.path.join(self._dir.name, 'openers.reg')
        with open(path, 'w', encoding='utf-16') as f:
            f.write('\r\n'.join(lines))
        result = self.desk.run(['regedit', '/S', windows_path(path)])
        if result.returncode != 0:
            raise AssertionError(f'cannot restore the address handlers: {result.stderr}')

    def close(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        if self._openers is not None:
            self._restore_openers()
        self._server.close()
        if self._control is not None:
            self._control.close()
        self._err.close()
        self._out.close()
        self._dir.cleanup()
