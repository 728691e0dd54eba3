"""A W3C WebDriver session over urllib (WebKitWebDriver speaks plain HTTP)."""

import base64
import json
import urllib.error
import urllib.request
from pathlib import Path

from . import CALL_TIMEOUT, HarnessError

# A new session is answered as soon as the app has its view; the limit only
# bounds a failure, on a machine that may be busy with other work.
SESSION_TIMEOUT = 60
ELEMENT = 'element-6066-11e4-a52e-4f735466cecf'


class WebDriverError(HarnessError):
    def __init__(self, error, message):
        super().__init__(f'{error}: {message}')
        self.error = error


class WebDriver:
    """A W3C WebDriver session over urllib."""

    def __init__(self, port):
        self.base = f'http://127.0.0.1:{port}'
        self.session = None

    def _call(self, method, path, body=None, timeout=CALL_TIMEOUT):
        data = None
        if body is not None or method == 'POST':
            data = json.dumps(body if body is not None else {}).encode()
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers={'Content-Type': 'application/json'})
        try:
            with urllib.request.urlopen(request, timeout=timeout) as response:
                payload = json.loads(response.read() or b'{}')
        except urllib.error.HTTPError as e:
            payload = json.loads(e.read() or b'{}')
            value = payload.get('value') or {}
            raise WebDriverError(value.get('error', str(e.code)), value.get('message', '')) from None
        return payload.get('value')

    def ready(self):
        try:
            return bool(self._call('GET', '/status', timeout=1))
        except (OSError, HarnessError):
            return False

    def start_session(self, binary=None, timeout=SESSION_TIMEOUT):
        """A new session: on the app the driver was pointed at (--target), or
        on `binary`, which the driver then starts itself."""
        options = {'binary': str(binary), 'args': []} if binary else {}
        value = self._call('POST', '/session', {
            'capabilities': {'alwaysMatch': {'webkitgtk:browserOptions': options}}}, timeout=timeout)
        self.session = value['sessionId']
        self._s('POST', '/timeouts', {'script': 15000, 'pageLoad': 15000, 'implicit': 0})

    def _s(self, method, path, body=None, timeout=CALL_TIMEOUT):
        return self._call(method, f'/session/{self.session}{path}', body, timeout)

    def navigate(self, url):
        self._s('POST', '/url', {'url': url}, timeout=20)

    def refresh(self):
        self._s('POST', '/refresh', {}, timeout=20)

    def url(self):
        return self._s('GET', '/url')

    def execute(self, script, *args):
        return self._s('POST', '/execute/sync', {'script': script, 'args': list(args)})

    def execute_async(self, script, *args):
        """`script` gets its arguments and, last, the callback that ends it."""
        return self._s('POST', '/execute/async', {'script': script, 'args': list(args)}, timeout=20)

    def find(self, xpath):
        return self._s('POST', '/element', {'using': 'xpath', 'value': xpath})[ELEMENT]

    def find_all(self, xpath):
        return [e[ELEMENT] for e in self._s('POST', '/elements', {'using': 'xpath', 'value': xpath})]

    def click(self, element):
        self._s('POST', f'/element/{element}/click', {})

    def text(self, element):
        return self._s('GET', f'/element/{element}/text')

    def switch_to_frame(self, element=None):
        """Makes the frame of the iframe `element` (None: the top frame) the
        one that scripts run in."""
        self._s('POST', '/frame', {'id': {ELEMENT: element} if element else None})

    def window_handles(self):
        return self._s('GET', '/window/handles')

    def screenshot(self, path):
        # Transitions under way run out first (endless animations are left
        # as they are), then two animation frames: the last change has been
        # painted.
        self.execute_async('''
          const done = arguments[0];
          const ending = document.getAnimations().filter(a => a.effect.getTiming().iterations !== Infinity);
          Promise.all(ending.map(a => a.finished.catch(() => null)))
              .then(() => requestAnimationFrame(() => requestAnimationFrame(done)));
        ''')
        Path(path).write_bytes(base64.b64decode(self._s('GET', '/screenshot', timeout=20)))
        return path

    def end_session(self):
        if self.session:
            try:
                self._s('DELETE', '', timeout=5)
            except (OSError, HarnessError):
                pass
            self.session = None
