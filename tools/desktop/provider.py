"""A local stand-in for the analytics provider under velto-automation's
page: an http proxy for every request of the web view (VELTO_TEST_PROXY)
that answers the tag script's https address itself, over TLS with a
certificate of its own that the test variant accepts for that host
(VELTO_TEST_TLS_HOST, VELTO_TEST_TLS_CERTIFICATE). Every other request is
refused. The page stays the shipped one, with the shipped tag address."""

import http.server
import socket
import ssl
import subprocess
import threading
from pathlib import Path
from urllib.parse import urlsplit

from . import CALL_TIMEOUT

ROOT = Path(__file__).resolve().parents[2]


def tag_script_url():
    """The tag script's address as the page is built with it (page/.env)."""
    for line in (ROOT / 'page' / '.env').read_text().splitlines():
        if line.startswith('VITE_ANALYTICS_TAG_SCRIPT_URL='):
            return line.split('=', 1)[1].strip()
    raise ValueError('page/.env names no tag script address')


class Provider:
    """Serves `script` (bytes) at the tag script's address; `requests` lists
    the paths it was asked for there, `refused` the other hosts."""

    def __init__(self, tmp, script):
        url = urlsplit(tag_script_url())
        self.host, self.path = url.hostname, url.path
        self.script = script
        self.requests = []
        self.refused = []
        cert, key = Path(tmp) / 'provider-cert.pem', Path(tmp) / 'provider-key.pem'
        subprocess.run(['openssl', 'req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1',
                        '-nodes', '-days', '2', '-subj', f'/CN={self.host}',
                        '-addext', f'subjectAltName=DNS:{self.host}', '-keyout', str(key), '-out', str(cert)],
                       check=True, capture_output=True, timeout=CALL_TIMEOUT)
        self.certificate = cert
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(cert, key)
        provider = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_CONNECT(self):  # noqa: N802
                host = self.path.rsplit(':', 1)[0]
                if host != provider.host:
                    provider.refused.append(host)
                    self.send_error(403)
                    return
                self.send_response(200, 'Connection established')
                self.end_headers()
                self.close_connection = True
                try:
                    with tls.wrap_socket(self.connection, server_side=True) as inner:
                        inner.settimeout(CALL_TIMEOUT)
                        provider._answer(inner)
                except (OSError, ssl.SSLError):
                    pass  # the view gave the connection up

            def do_GET(self):  # noqa: N802
                provider.refused.append(urlsplit(self.path).hostname)
                self.send_error(403)

            do_POST = do_GET  # noqa: N815

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
        self.server.daemon_threads = True
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def _answer(self, inner):
        # One request per connection: the answer closes it.
        reader = inner.makefile('rb')
        line = reader.readline().decode('latin-1').split()
        while reader.readline() not in (b'\r\n', b'\n', b''):
            pass
        path = line[1] if len(line) > 1 else ''
        self.requests.append(path)
        if urlsplit(path).path == self.path:
            head = (f'HTTP/1.1 200 OK\r\nContent-Type: text/javascript\r\nContent-Length: {len(self.script)}\r\n'
                    'Cache-Control: no-store\r\nConnection: close\r\n\r\n')
            inner.sendall(head.encode() + self.script)
        else:
            inner.sendall(b'HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n')
        try:
            inner.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def app_env(self):
        """What velto-automation needs to use this provider."""
        return {'VELTO_TEST_PROXY': f'http://127.0.0.1:{self.server.server_address[1]}',
                'VELTO_TEST_TLS_HOST': self.host, 'VELTO_TEST_TLS_CERTIFICATE': str(self.certificate)}

    def close(self):
        self.server.shutdown()
        self.server.server_close()
