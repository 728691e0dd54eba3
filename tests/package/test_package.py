"""The Debian package as a user's machine gets it.

Builds velto_*.deb with CPack from the build tree (VELTO_BUILD_DIR), unpacks
it into a throw-away root with dpkg-deb -x (nothing is installed on this
machine), and checks what the desktop relies on: the files and where they
land, the validators, lintian, and the unpacked binary starting up under
Xvfb against the simulated Bluetooth environment until its page has asked
for the device list.

Every child process gets a timeout and is stopped by its own process id.
"""

import os
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import xml.etree.ElementTree as ET
from pathlib import Path

import dbus

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / 'tools'))
from desktop.display import start_xvfb  # noqa: E402
from desktop.processes import alive, children, stop_process  # noqa: E402
from desktop.sim_bluetooth import SIM_BLUETOOTH  # noqa: E402
from desktop.waiting import wait_until  # noqa: E402

BUILD = Path(os.environ.get('VELTO_BUILD_DIR', ROOT / 'build' / 'default'))
APP_ID = 'com.norvo.velto'
TIMEOUT = 60  # seconds, for any one tool run
READY_DEADLINE = 30  # seconds from spawn to the page's first device list request

# Every regular file of the package; anything else (the automation variant,
# build leftovers) must not be shipped.
EXPECTED_FILES = {
    'usr/bin/velto',
    f'usr/share/applications/{APP_ID}.desktop',
    f'usr/share/metainfo/{APP_ID}.metainfo.xml',
    f'usr/share/icons/hicolor/32x32/apps/{APP_ID}.png',
    f'usr/share/icons/hicolor/128x128/apps/{APP_ID}.png',
    f'usr/share/icons/hicolor/128x128@2/apps/{APP_ID}.png',
    f'usr/share/icons/hicolor/256x256/apps/{APP_ID}.png',
    f'usr/share/icons/hicolor/scalable/apps/{APP_ID}.svg',
    'usr/share/doc/velto/copyright',
    'usr/share/doc/velto/changelog.gz',
    'usr/share/man/man1/velto.1.gz',
    'usr/share/velto/apparmor/velto',
}

# The AppArmor profile as shipped; postinst copies it into /etc/apparmor.d.
PROFILE = 'usr/share/velto/apparmor/velto'

# Icon directory -> pixel size of the PNG in it.
PNG_ICONS = [('32x32', 32), ('128x128', 128), ('128x128@2', 256), ('256x256', 256)]

# Run-time packages the binary cannot do without (libraries it links, BlueZ it talks to).
REQUIRED_DEPENDS = ['libwebkit2gtk-4.1-0', 'libgtk-3-0', 'libbrotli1',
                    'libdbusmenu-glib4', 'libglib2.0-0', 'bluez', 'bubblewrap', 'xdg-dbus-proxy']

work = None
deb = None
root = None


def run(args, timeout=TIMEOUT, check=True, **kwargs):
    result = subprocess.run(args, capture_output=True, text=True, timeout=timeout, **kwargs)
    if check and result.returncode != 0:
        raise AssertionError(f'{" ".join(map(str, args))} failed ({result.returncode}):\n'
                             f'{result.stdout}{result.stderr}')
    return result


def setUpModule():
    global work, deb, root
    config = BUILD / 'CPackConfig.cmake'
    if not config.exists():
        raise unittest.SkipTest(f'{config} missing: configure the build first')
    work = Path(tempfile.mkdtemp(prefix='velto-package-test.'))
    # Its own output directory: CPack's staging area never meets a concurrent `./x package`.
    run(['cpack', '--config', str(config), '-B', str(work / 'cpack')], timeout=300)
    debs = list((work / 'cpack').glob('velto_*.deb'))
    if len(debs) != 1:
        raise AssertionError(f'expected one .deb, got {debs}')
    deb = debs[0]
    root = work / 'root'
    run(['dpkg-deb', '-x', str(deb), str(root)])


def tearDownModule():
    if work:
        shutil.rmtree(work, ignore_errors=True)


def control_field(name):
    return run(['dpkg-deb', '-f', str(deb), name]).stdout.strip()


def dependency_names(field):
    """Package names of a Depends-style field, alternatives included."""
    return {re.split(r'[\s(:]', alt.strip(), maxsplit=1)[0]
            for clause in field.split(',') for alt in clause.split('|') if alt.strip()}


def desktop_entry(path):
    entry = {}
    in_group = False
    for line in path.read_text(encoding='utf-8').splitlines():
        if line.startswith('['):
            in_group = line.strip() == '[Desktop Entry]'
        elif in_group and '=' in line and not line.startswith('#'):
            key, value = line.split('=', 1)
            entry[key.strip()] = value.strip()
    return entry


def png_header(path):
    data = path.read_bytes()[:33]
    if data[:8] != b'\x89PNG\r\n\x1a\n' or data[12:16] != b'IHDR':
        raise AssertionError(f'{path} is not a PNG file')
    width, height, depth, colour = struct.unpack('>IIBB', data[16:26])
    return width, height, depth, colour


class ControlTest(unittest.TestCase):
    def test_identity_fields(self):
        arch = run(['dpkg', '--print-architecture']).stdout.strip()
        for field, expected in [('Package', 'velto'), ('Version', '0.1.0'), ('Architecture', arch),
                                ('Section', 'sound'), ('Priority', 'optional')]:
            with self.subTest(field=field):
                self.assertEqual(control_field(field), expected)
        self.assertRegex(control_field('Maintainer'), r'^norvo <[^<>@\s]+@[^<>@\s]+>$')
        description = control_field('Description').splitlines()
        # One one-line description: the package's synopsis is the desktop
        # entry's comment and the AppStream summary.
        desktop = (ROOT / 'packaging' / 'com.norvo.velto.desktop').read_text()
        metainfo = (ROOT / 'packaging' / 'com.norvo.velto.metainfo.xml').read_text()
        self.assertIn(f'Comment={description[0]}\n', desktop)
        self.assertIn(f'<summary>{description[0]}</summary>', metainfo)
        self.assertGreater(len(description), 1, 'no extended description')
        self.assertLessEqual(len(description[0]), 80, 'synopsis too long')

    def test_dependencies(self):
        depends = dependency_names(control_field('Depends'))
        for package in REQUIRED_DEPENDS:
            with self.subTest(package=package):
                self.assertIn(package, depends)
        self.assertIn('libspa-0.2-bluetooth', dependency_names(control_field('Recommends')))

    def test_dependencies_resolve_in_the_archive(self):
        # A simulated install: apt resolves every Depends from the configured archive.
        lists = Path('/var/lib/apt/lists')
        if not any(lists.glob('*_Packages*')):
            self.skipTest('no apt package lists on this machine (apt-get update)')
        result = run(['apt-get', 'install', '--simulate', '--no-install-recommends', str(deb)],
                     check=False, timeout=120)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertRegex(result.stdout, r'(?m)^Inst velto ')


class LayoutTest(unittest.TestCase):
    def test_files_are_exactly_the_shipped_set(self):
        files = {str(p.relative_to(root)) for p in root.rglob('*') if not p.is_dir()}
        self.assertFalse([f for f in files if 'automation' in f], 'the test variant is packaged')
        self.assertEqual(files, EXPECTED_FILES)

    def test_files_belong_to_root_with_standard_modes(self):
        listing = run(['dpkg-deb', '-c', str(deb)]).stdout.splitlines()
        for line in listing:
            mode, owner, _size, _date, _time, path = line.split(None, 5)
            with self.subTest(path=path):
                self.assertEqual(owner, 'root/root')
                expected = {'d': 'drwxr-xr-x', '-': '-rwxr-xr-x' if path == './usr/bin/velto' else '-rw-r--r--'}
                self.assertEqual(mode, expected[mode[0]])

    def test_binary_is_stripped_elf(self):
        binary = root / 'usr/bin/velto'
        self.assertEqual(binary.read_bytes()[:4], b'\x7fELF')
        sections = re.findall(r'(?m)^\s*\[\s*\d+\]\s+(\S+)', run(['readelf', '-S', '-W', str(binary)]).stdout)
        self.assertIn('.text', sections)
        for section in ['.symtab', '.debug_info', '.comment']:
            with self.subTest(section=section):
                self.assertNotIn(section, sections)

    def test_icons_have_their_directory_size(self):
        base = root / 'usr/share/icons/hicolor'
        for directory, size in PNG_ICONS:
            with self.subTest(directory=directory):
                # 8-bit RGBA, square, the size the icon theme directory promises.
                self.assertEqual(png_header(base / directory / 'apps' / f'{APP_ID}.png'), (size, size, 8, 6))
        svg = ET.parse(base / 'scalable/apps' / f'{APP_ID}.svg').getroot()
        self.assertEqual(svg.tag, '{http://www.w3.org/2000/svg}svg')

    def test_desktop_entry_points_at_packaged_files(self):
        entry = desktop_entry(root / f'usr/share/applications/{APP_ID}.desktop')
        self.assertEqual(entry['Type'], 'Application')
        self.assertEqual(entry['Name'], 'velto')
        self.assertTrue(os.access(root / 'usr/bin' / entry['Exec'].split()[0], os.X_OK))
        self.assertEqual(entry['Icon'], APP_ID)
        self.assertEqual(set(filter(None, entry['Categories'].split(';'))), {'AudioVideo', 'Audio'})
        metainfo = ET.parse(root / f'usr/share/metainfo/{APP_ID}.metainfo.xml').getroot()
        self.assertEqual(metainfo.findtext('id'), APP_ID)
        self.assertEqual(metainfo.findtext("launchable[@type='desktop-id']"), f'{APP_ID}.desktop')
        self.assertEqual(metainfo.find('releases/release').get('version'), control_field('Version'))


class AppArmorTest(unittest.TestCase):
    """The profile that lets WebKit's sandbox make user namespaces where
    AppArmor restricts them, and the maintainer scripts that put it in place."""

    def test_profile_grants_user_namespaces_to_velto_and_parses(self):
        text = (root / PROFILE).read_text()
        # velto, unconfined but for the right to make user namespaces, which
        # AppArmor knows from its 4.0 ABI on.
        self.assertRegex(text, r'(?m)^abi <abi/4\.0>,$')
        self.assertRegex(text, r'(?m)^profile velto /usr/bin/velto flags=\(unconfined\) \{$')
        self.assertRegex(text, r'(?m)^\s*userns,$')
        if Path('/etc/apparmor.d/abi/4.0').exists():
            parsed = text
        else:
            # Debian 12's parser (AppArmor 3.0) knows neither; the rest must parse.
            parsed = re.sub(r'(?m)^\s*userns,$', '', text.replace('abi <abi/4.0>,', 'abi <abi/3.0>,'))
        copy = work / 'profile-to-parse'
        copy.write_text(parsed)
        result = run(['apparmor_parser', '--skip-kernel-load', '--skip-cache', str(copy)], check=False)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_postinst_installs_the_profile_only_where_apparmor_reads_it_and_postrm_removes_it(self):
        scripts = work / 'control'
        if not scripts.exists():
            run(['dpkg-deb', '-e', str(deb), str(scripts)])
        # (what /etc/apparmor.d holds, whether the profile goes there)
        for case, abi, installed in [('no AppArmor', None, False),
                                     ('AppArmor 3.0, as Debian 12', '3.0', False),
                                     ('AppArmor 4, which restricts user namespaces', '4.0', True)]:
            with self.subTest(case):
                target = Path(tempfile.mkdtemp(prefix='root.', dir=work))
                shutil.copytree(root / 'usr', target / 'usr', symlinks=True)
                if abi:
                    (target / 'etc/apparmor.d/abi' / abi).mkdir(parents=True)
                env = dict(os.environ, DPKG_ROOT=str(target))
                run([str(scripts / 'postinst'), 'configure', ''], env=env)
                profile = target / 'etc/apparmor.d/velto'
                self.assertEqual(profile.exists(), installed)
                if installed:
                    self.assertEqual(profile.read_bytes(), (root / PROFILE).read_bytes())
                    self.assertEqual(profile.stat().st_mode & 0o777, 0o644)
                    self.assertEqual([p.name for p in profile.parent.iterdir() if p.is_file()], ['velto'])
                # An upgrade keeps it; removing the package takes it away.
                run([str(scripts / 'postrm'), 'upgrade', '0.1.0'], env=env)
                self.assertEqual(profile.exists(), installed)
                run([str(scripts / 'postrm'), 'remove'], env=env)
                self.assertFalse(profile.exists())


class ValidatorTest(unittest.TestCase):
    def test_desktop_file_validate(self):
        result = run(['desktop-file-validate', str(root / f'usr/share/applications/{APP_ID}.desktop')], check=False)
        # It reports hints on stdout even when it exits 0.
        self.assertEqual((result.returncode, result.stdout.strip()), (0, ''), result.stdout + result.stderr)

    def test_appstream_validate_tree(self):
        # The metainfo file, and that it fits the desktop entry beside it.
        result = run(['appstreamcli', 'validate-tree', '--no-net', '--pedantic', '--no-color', str(root)],
                     check=False)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertNotRegex(result.stdout, r'(?m)^[EWIP]:', result.stdout)

    def test_lintian_finds_no_errors(self):
        result = run(['lintian', '--pedantic', '--display-info', '--no-tag-display-limit', str(deb)],
                     check=False, timeout=180)
        tags = [line for line in result.stdout.splitlines() if re.match(r'^[EWIPXO]: ', line)]
        for line in tags:
            print(f'lintian: {line}')  # warnings and notes are reported, not fatal
        errors = [line for line in tags if line.startswith('E: ')]
        self.assertEqual(errors, [])
        self.assertIn(result.returncode, (0, 2), result.stderr)  # 2: tags at or above the fail level


class Lines:
    """Lines of a child's stdout, read without blocking past a deadline.

    Reads the pipe unbuffered: a buffered reader could hold lines that
    select() no longer sees.
    """

    def __init__(self, proc):
        self.fd = proc.stdout.fileno()
        self.pending = b''
        self.ended = False

    def wait_for(self, pattern, deadline):
        """The first match of `pattern` in a line before the monotonic `deadline`, or None."""
        while True:
            while b'\n' in self.pending:
                line, self.pending = self.pending.split(b'\n', 1)
                match = re.search(pattern, line.decode(errors='replace'))
                if match:
                    return match
            left = deadline - time.monotonic()
            if self.ended or left <= 0:
                return None
            ready, _, _ = select.select([self.fd], [], [], left)
            if ready:
                chunk = os.read(self.fd, 65536)
                self.ended = not chunk
                self.pending += chunk


class InstalledAppTest(unittest.TestCase):
    """The unpacked /usr/bin/velto on a private display and buses."""

    def setUp(self):
        self.home = Path(tempfile.mkdtemp(prefix='home.', dir=work))
        # The simulated Bluetooth environment: its first line is the bus address.
        sim = self.spawn([str(SIM_BLUETOOTH), 'start'], stdout=subprocess.PIPE)
        match = Lines(sim).wait_for(r'^(unix:\S+)', time.monotonic() + 30)
        self.assertIsNotNone(match, 'sim-bluetooth did not start')
        self.system_bus = match.group(1)
        xvfb, self.display = start_xvfb(work)
        self.addCleanup(stop_process, xvfb)
        self.xvfb_log = work / f'xvfb-{self.display[1:]}.log'
        # A private session bus for the tray, away from the developer's desktop.
        session = self.spawn(['dbus-daemon', '--session', '--nofork', '--nopidfile', '--print-address=1'],
                             stdout=subprocess.PIPE)
        match = Lines(session).wait_for(r'^(unix:\S+)', time.monotonic() + 20)
        self.assertIsNotNone(match, 'the session bus did not start')
        self.session_bus = match.group(1)

    def spawn(self, args, **kwargs):
        kwargs.setdefault('stderr', subprocess.DEVNULL)
        proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, start_new_session=True, **kwargs)
        # Cleanups run in reverse order, also when setUp fails half-way.
        self.addCleanup(self.stop_and_close, proc)
        return proc

    @staticmethod
    def stop_and_close(proc):
        stop_process(proc)
        if proc.stdout:
            proc.stdout.close()

    def test_starts_until_the_page_asks_for_devices_and_ends_on_sigterm(self):
        binary = root / 'usr/bin/velto'
        # The page asks for the device list once it has loaded: velto's first
        # GetManagedObjects on the BlueZ bus marks the page as ready.
        monitor = self.spawn(['dbus-monitor', '--address', self.system_bus,
                              "type='method_call',interface='org.freedesktop.DBus.ObjectManager',"
                              "member='GetManagedObjects'"], stdout=subprocess.PIPE)
        calls = Lines(monitor)
        # Becoming a monitor drops its bus name: from then on no call slips by.
        self.assertIsNotNone(calls.wait_for(r'member=NameLost', time.monotonic() + 10), 'dbus-monitor did not start')
        env = {
            'PATH': '/usr/bin:/bin',
            'HOME': str(self.home),
            'XDG_CACHE_HOME': str(self.home / 'cache'),
            'XDG_CONFIG_HOME': str(self.home / 'config'),
            'XDG_DATA_HOME': str(self.home / 'data'),
            'XDG_RUNTIME_DIR': str(self.home),
            'DISPLAY': self.display,
            'DBUS_SYSTEM_BUS_ADDRESS': self.system_bus,
            'DBUS_SESSION_BUS_ADDRESS': self.session_bus,
            'NO_AT_BRIDGE': '1',  # no accessibility bus daemons to clean up after
        }
        output = open(work / 'velto.log', 'w+')
        self.addCleanup(output.close)
        started = time.monotonic()
        app = self.spawn([str(binary)], env=env, stdout=output, stderr=output)

        call = calls.wait_for(r'^method call .* sender=(\S+) -> destination=org\.bluez .*'
                                      r'member=GetManagedObjects', started + READY_DEADLINE)
        output.seek(0)
        self.assertIsNotNone(call, f'no device list request within {READY_DEADLINE} s; '
                                   f'velto exited with {app.poll()}; its output:\n{output.read()}\n'
                                   f'Xvfb on {self.display}:\n{self.xvfb_log.read_text(errors="replace")}')
        ready_after = time.monotonic() - started
        bus = dbus.bus.BusConnection(self.system_bus)
        try:
            caller = int(bus.get_object('org.freedesktop.DBus', '/org/freedesktop/DBus').GetConnectionUnixProcessID(
                call.group(1), dbus_interface='org.freedesktop.DBus', timeout=10))
        finally:
            bus.close()
        self.assertEqual(caller, app.pid, 'the request came from another process')
        print(f'page ready {ready_after:.2f} s after spawn')

        self.assertIsNone(app.poll(), 'velto ended after its page loaded')
        # The desktop ties the window to the entry through StartupWMClass.
        wm_class = self.window_class(app.pid)
        startup_wm_class = desktop_entry(root / f'usr/share/applications/{APP_ID}.desktop')['StartupWMClass']
        self.assertIn(startup_wm_class, wm_class)

        web_processes = children(app.pid)
        self.assertTrue(web_processes, 'no WebKit helper processes')
        app.send_signal(signal.SIGTERM)
        try:
            code = app.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.fail('velto did not end within 10 s of SIGTERM')
        self.assertEqual(code, 0, 'velto did not end cleanly on SIGTERM')
        # Its WebKit helpers go with it. The sandboxed web process (bwrap)
        # was seen to take about 10 s after velto's exit.
        wait_until(lambda: not any(alive(pid) for pid in web_processes), 30, 'the WebKit helpers to end with velto')

    def window_class(self, pid):
        env = dict(os.environ, DISPLAY=self.display)
        windows = wait_until(lambda: run(['xdotool', 'search', '--onlyvisible', '--pid', str(pid)], env=env,
                                         check=False, timeout=10).stdout.split(), 10, 'a visible velto window')
        out = run(['xprop', '-id', windows[0], 'WM_CLASS'], env=env, timeout=10).stdout
        return re.findall(r'"([^"]*)"', out)


if __name__ == '__main__':
    unittest.main()
