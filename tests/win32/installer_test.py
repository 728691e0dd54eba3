"""The installer in a Wine prefix, as a user without administrator rights
meets it: a per-user install that asks for no elevation, its entry in the
user's installed-apps list, an upgrade over a running velto (one fully
started against the stand-in WebView2, and one in its missing-runtime
dialog), an uninstall that leaves nothing behind, and the ways it refuses
to go on.

The velto.exe it installs is the build's, stripped of its debug information.

usage: installer_test.py <setup.exe> <wine prefix> <shipped exe> <loader dll> <loader licence>
                         <window_probe.exe> <unclosable_window.exe> <built exe>
                         <stand-in loader dll> <stand-in WinRT classes dll> <file_holder.exe>
"""
import filecmp
import os
import re
import shutil
import subprocess
import sys
import unittest

import pefile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), 'webview2_standin'))
from standin_app import CLEAN_REPORT, StandinApp  # noqa: E402
from wine_desktop import WineDesktop, wait_until  # noqa: E402

SETUP = PREFIX = EXE = LOADER = LICENCE = PROBE = UNCLOSABLE = BUILT_EXE = STANDIN_LOADER = STANDIN_WINRT = None
HOLDER = None
KEY = r'Software\Microsoft\Windows\CurrentVersion\Uninstall\velto'
PAYLOAD = {'velto.exe', 'WebView2Loader.dll', 'WebView2Loader.LICENSE.txt', 'uninstall.exe'}
# Stopped with a message (another setup, folder not writable, velto running).
STOPPED = 2
# Uninstalled, but files of velto's WebView2 profile were in use and stay.
DATA_LEFT = 3
desk = None


def setUpModule():
    global desk
    desk = unittest.enterModuleContext(WineDesktop(PREFIX))


def windows_folder(variable):
    out = desk.run(['cmd', '/c', f'echo %{variable}%']).stdout.strip()
    assert re.fullmatch(r'[A-Za-z]:\\.*', out), out
    return out


def unix_path(windows):
    return os.path.join(PREFIX, 'drive_c', *windows[3:].split('\\'))


def drive_c_files(volatile):
    """Every file and folder under drive_c, but those that Wine and the
    installers' stubs change as they like (scratch folders, logs)."""
    root = os.path.join(PREFIX, 'drive_c')
    found = set()
    for folder, dirs, files in os.walk(root):
        rel = os.path.relpath(folder, root).replace(os.sep, '/') + '/'
        rel = '' if rel == './' else rel
        for name in files + [d + '/' for d in dirs]:
            path = rel + name
            if not path.lower().startswith(volatile):
                found.add(path)
    return found


def registry_values(key):
    """The values of a registry key: {name: (type, text)}, or None."""
    listing = desk.run(['reg', 'query', key])
    if listing.returncode != 0:
        return None
    values = {}
    for line in listing.stdout.splitlines():
        match = re.match(r'^\s+(\S+)\s+(REG_\w+)\s*(.*?)\s*$', line)
        if match:
            values[match.group(1)] = (match.group(2), match.group(3))
    return values


class InstallerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.local = windows_folder('LOCALAPPDATA')  # C:\users\<name>\AppData\Local
        cls.appdata = windows_folder('APPDATA')
        cls.target = cls.local + r'\Programs\velto'
        cls.target_dir = unix_path(cls.target)
        cls.data = unix_path(cls.local + r'\com.norvo.velto')
        user = '/'.join(cls.local[3:].split('\\')[:2]).lower() + '/'  # users/<name>/
        # On Windows the user's programs folder exists; a fresh Wine prefix
        # lacks it.
        os.makedirs(unix_path(cls.local + r'\Programs'), exist_ok=True)
        cls.volatile = ('windows/temp/', 'windows/logs/', user + 'temp/', user + 'appdata/local/temp/')

    def setUp(self):
        self.assertIsNone(registry_values('HKCU\\' + KEY), 'a velto install left over')
        self.before = drive_c_files(self.volatile)
        self.addCleanup(self.remove_leftovers)

    def remove_leftovers(self):
        # A failed run must not leave the next one an installed velto.
        for proc in getattr(self, 'started', []):
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            for pipe in (proc.stdin, proc.stdout):
                if pipe:
                    pipe.close()
        if os.path.exists(os.path.join(self.target_dir, 'uninstall.exe')):
            self.uninstall()
        desk.run(['reg', 'delete', 'HKCU\\' + KEY, '/f'])
        shutil.rmtree(self.target_dir, ignore_errors=True)
        shutil.rmtree(self.data, ignore_errors=True)

    def start(self, argv, **kw):
        proc = desk.start(argv, **kw)
        self.started = getattr(self, 'started', []) + [proc]
        return proc

    def setup(self, *args):
        return desk.run([SETUP, '/S', *args], timeout=300).returncode

    def uninstall(self, in_place=None, target=None):
        """Runs the uninstaller of `target` (the usual folder by default)
        silently. By default as Windows does: it runs a copy of itself from
        the temporary folder and returns at once, so this waits for its work
        to show. `in_place` runs the given copy of the uninstaller on the
        folder itself and returns its status."""
        target = target or self.target
        if in_place:
            return desk.run([in_place, '/S', '_?=' + target], timeout=300).returncode
        status = desk.run([target + r'\uninstall.exe', '/S']).returncode
        wait_until(lambda: not os.path.exists(unix_path(target)), 30, 'the install folder to go')
        wait_until(lambda: registry_values('HKCU\\' + KEY) is None, 30, 'the uninstall entry to go')
        return status

    def uninstaller_copy(self):
        """A copy of the installed uninstaller in the temporary folder, to
        run in place; its Windows path."""
        shutil.copyfile(os.path.join(self.target_dir, 'uninstall.exe'),
                        os.path.join(PREFIX, 'drive_c', 'windows', 'temp', 'velto-uninstall.exe'))
        self.addCleanup(os.remove, os.path.join(PREFIX, 'drive_c', 'windows', 'temp', 'velto-uninstall.exe'))
        return r'C:\windows\temp\velto-uninstall.exe'

    def assert_installed(self):
        for name, source in [('velto.exe', EXE), ('WebView2Loader.dll', LOADER),
                             ('WebView2Loader.LICENSE.txt', LICENCE)]:
            self.assertTrue(filecmp.cmp(os.path.join(self.target_dir, name), source, shallow=False), name)

    def test_a_64_bit_installer_that_asks_for_no_elevation(self):
        pe = pefile.PE(SETUP)
        self.assertEqual(pe.OPTIONAL_HEADER.Magic, 0x20b)
        self.assertEqual(pe.FILE_HEADER.Machine, pefile.MACHINE_TYPE['IMAGE_FILE_MACHINE_AMD64'])
        manifests = [entry for entry in pe.DIRECTORY_ENTRY_RESOURCE.entries
                     if entry.id == pefile.RESOURCE_TYPE['RT_MANIFEST']]
        self.assertEqual(len(manifests), 1)
        data = manifests[0].directory.entries[0].directory.entries[0].data.struct
        manifest = pe.get_data(data.OffsetToData, data.Size).decode('utf-8')
        levels = re.findall(r'<requestedExecutionLevel\s+level="(\w+)"', manifest)
        self.assertEqual(levels, ['asInvoker'], manifest)

    def test_the_shipped_exe_carries_no_debug_information(self):
        def debug_parts(path):
            pe = pefile.PE(path, fast_load=True)
            # Sections with long names (".debug_info" and the like) are named
            # through the symbol table's strings: "/4".
            names = [s.Name.rstrip(b'\0').decode() for s in pe.sections]
            return pe.FILE_HEADER.NumberOfSymbols, [n for n in names if n.startswith(('/', '.debug'))]
        self.assertEqual(debug_parts(EXE), (0, []))
        # The same program with its symbols stays in the build.
        symbols, sections = debug_parts(BUILT_EXE)
        self.assertGreater(symbols, 0)
        self.assertTrue(sections)

    def test_install_upgrade_over_a_running_velto_move_and_uninstall(self):
        self.assertEqual(self.setup(), 0)
        self.assert_installed()
        self.assertTrue(os.path.isfile(os.path.join(self.target_dir, 'uninstall.exe')))
        with open(unix_path(self.appdata + r'\Microsoft\Windows\Start Menu\Programs\velto.lnk'), 'rb') as f:
            self.assertIn((self.target + r'\velto.exe').encode() + b'\0', f.read())
        # Everything lands in the user's own folders; the program files and
        # the machine's Start menu stay as they were.
        added = drive_c_files(self.volatile) - self.before
        programs = self.appdata[3:].replace('\\', '/') + '/Microsoft/Windows/Start Menu/Programs/velto.lnk'
        folder = self.target[3:].replace('\\', '/') + '/'
        self.assertEqual(added, {folder} | {folder + name for name in PAYLOAD} | {programs})

        values = registry_values('HKCU\\' + KEY)
        size_kb = sum(os.path.getsize(os.path.join(self.target_dir, n)) for n in PAYLOAD) // 1024
        estimated = values.pop('EstimatedSize')
        self.assertEqual(estimated[0], 'REG_DWORD')
        self.assertLessEqual(abs(int(estimated[1], 16) - size_kb), len(PAYLOAD))
        self.assertEqual(values, {
            'DisplayName': ('REG_SZ', 'velto'),
            'DisplayVersion': ('REG_SZ', '0.1.0'),
            'Publisher': ('REG_SZ', 'norvo'),
            'DisplayIcon': ('REG_SZ', self.target + r'\velto.exe,0'),
            'InstallLocation': ('REG_SZ', self.target),
            'UninstallString': ('REG_SZ', f'"{self.target}\\uninstall.exe"'),
            'QuietUninstallString': ('REG_SZ', f'"{self.target}\\uninstall.exe" /S'),
            'NoModify': ('REG_DWORD', '0x1'),
            'NoRepair': ('REG_DWORD', '0x1'),
        })
        self.assertIsNone(registry_values('HKLM\\' + KEY))

        # An older install to upgrade, with velto running from it: files
        # that differ from this setup's, and velto either fully started
        # (the stand-in loader as the older install's) or in its
        # missing-runtime dialog (the real loader, and Wine has no WebView2;
        # the setup then finds the dialog, not the main window). Either way
        # the setup closes it as the user would, with WM_CLOSE.
        for case in ('in its missing-runtime dialog', 'fully started'):
            with self.subTest(case):
                with open(os.path.join(self.target_dir, 'WebView2Loader.LICENSE.txt'), 'w') as f:
                    f.write('older\n')
                with open(os.path.join(self.target_dir, 'velto.exe'), 'ab') as f:
                    f.write(b'older')
                if case == 'fully started':
                    app = StandinApp(desk, None, STANDIN_LOADER, STANDIN_WINRT, folder=self.target_dir)
                    self.addCleanup(app.close)
                    app.start()  # until its page is open
                    wait_until(desk.tray_window, 30, 'the tray icon')
                    self.assertEqual(self.setup(), 0)
                    status, stderr, report = app.finish()
                    # As after the user closed its window: nothing left.
                    self.assertEqual(status, 0, stderr)
                    self.assertEqual(report, CLEAN_REPORT, stderr)
                    wait_until(lambda: desk.tray_window() is None, 30, 'the tray icon to go')
                else:
                    velto = self.start([self.target + r'\velto.exe'], stdin=subprocess.DEVNULL,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                    self.assertEqual(desk.run([PROBE, 'Error']).returncode, 0, 'velto did not show its dialog')
                    self.assertEqual(self.setup(), 0)
                    # Its dialog was closed, so velto ended as after the user's OK.
                    self.assertEqual(velto.wait(timeout=30), 101)
                self.assert_installed()
                self.assertEqual(drive_c_files(self.volatile) - self.before,
                                 {folder} | {folder + name for name in PAYLOAD} | {programs})
                listing = desk.run(['reg', 'query', r'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall',
                                    '/s']).stdout
                self.assertEqual(len(re.findall(r'DisplayName\s+REG_SZ\s+velto\s*$', listing, re.M)), 1, listing)

        # Installed again into another folder: the first one goes.
        moved = self.local + r'\Programs\velto-moved'
        self.addCleanup(shutil.rmtree, unix_path(moved), True)
        self.assertEqual(self.setup('/D=' + moved), 0)
        self.assertFalse(os.path.exists(self.target_dir))
        self.assertEqual(set(os.listdir(unix_path(moved))), PAYLOAD)
        self.assertEqual(registry_values('HKCU\\' + KEY)['InstallLocation'], ('REG_SZ', moved))

        # velto's WebView2 profile, as a real run leaves it (Wine has no
        # runtime to make one), goes with the uninstall.
        os.makedirs(os.path.join(self.data, 'EBWebView', 'Default'))
        with open(os.path.join(self.data, 'EBWebView', 'Default', 'Preferences'), 'w') as f:
            f.write('{}')
        self.assertEqual(self.uninstall(target=moved), 0)
        self.assertEqual(drive_c_files(self.volatile), self.before)

    def test_a_velto_that_does_not_close_stops_setup_and_uninstall_with_nothing_changed(self):
        self.assertEqual(self.setup(), 0)
        exe = os.path.join(self.target_dir, 'velto.exe')
        shutil.copyfile(UNCLOSABLE, exe)
        stuck = self.start([self.target + r'\velto.exe'])
        self.assertEqual(stuck.stdout.readline().strip(), 'ready')
        installed = drive_c_files(self.volatile)

        self.assertEqual(self.setup(), STOPPED)
        self.assertTrue(filecmp.cmp(exe, UNCLOSABLE, shallow=False), 'velto.exe was replaced')
        # The uninstaller, run in place so that its status can be seen.
        self.assertEqual(self.uninstall(in_place=self.uninstaller_copy()), STOPPED)
        self.assertIsNone(stuck.poll(), 'the stuck program was ended')
        self.assertEqual(drive_c_files(self.volatile), installed)
        self.assertEqual(registry_values('HKCU\\' + KEY)['InstallLocation'][1], self.target)

        stuck.stdin.close()
        self.assertEqual(stuck.wait(timeout=30), 0)
        self.assertEqual(self.uninstall(), 0)
        self.assertEqual(drive_c_files(self.volatile), self.before)

    def test_the_uninstall_waits_for_the_profile_to_be_let_go_and_says_what_stays(self):
        # A file of the profile held open as WebView2's browser processes do
        # for a moment after velto ended: let go while the uninstaller tries
        # again, or held past its bound.
        profile = os.path.join(self.data, 'EBWebView', 'Default')
        held = self.local + r'\com.norvo.velto\EBWebView\Default\Cookies'
        copy = None
        for let_go in (True, False):
            with self.subTest(let_go_in_time=let_go):
                self.assertEqual(self.setup(), 0)
                os.makedirs(profile, exist_ok=True)
                with open(os.path.join(profile, 'Preferences'), 'w') as f:
                    f.write('{}')
                holder = self.start([HOLDER, held])
                self.assertEqual(holder.stdout.readline().strip(), 'ready')
                copy = copy or self.uninstaller_copy()
                uninstall = self.start([copy, '/S', '_?=' + self.target],
                                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
                # What is not in use went at once; the held file stays meanwhile.
                wait_until(lambda: not os.path.exists(os.path.join(profile, 'Preferences')), 60,
                           'the uninstall to reach the profile')
                self.assertTrue(os.path.exists(os.path.join(profile, 'Cookies')))
                if let_go:
                    holder.stdin.close()
                    self.assertEqual(holder.wait(timeout=30), 0)
                    self.assertEqual(uninstall.wait(timeout=60), 0)
                else:
                    self.assertEqual(uninstall.wait(timeout=60), DATA_LEFT)
                    self.assertTrue(os.path.exists(os.path.join(profile, 'Cookies')))
                    holder.stdin.close()
                    self.assertEqual(holder.wait(timeout=30), 0)
                    shutil.rmtree(self.data)
                self.assertIsNone(registry_values('HKCU\\' + KEY))
                self.assertEqual(drive_c_files(self.volatile), self.before)

    def test_refusals(self):
        # A folder that cannot be written to: Wine's Z: is the host's root,
        # and no one, root included, can make a folder in /sys.
        self.assertEqual(self.setup(r'/D=Z:\sys\velto'), STOPPED)
        self.assertFalse(os.path.exists('/sys/velto'))
        self.assertEqual(drive_c_files(self.volatile), self.before)
        self.assertIsNone(registry_values('HKCU\\' + KEY))

        # A second setup while one runs (the first waits on its first page).
        first = self.start([SETUP], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.assertEqual(desk.run([PROBE, 'velto Setup ']).returncode, 0, 'the first setup shows no window')
        self.assertEqual(self.setup(), STOPPED)
        self.assertEqual(drive_c_files(self.volatile), self.before)
        first.kill()
        first.wait()

        # An uninstall after the user deleted the folder by hand: what is
        # left (shortcut, entry, profile) goes, and it ends well.
        wait_until(lambda: self.setup() == 0, 30, 'the lock of the killed setup to be released')
        os.makedirs(self.data)
        copy = self.uninstaller_copy()
        shutil.rmtree(self.target_dir)
        self.assertEqual(self.uninstall(in_place=copy), 0)
        self.assertIsNone(registry_values('HKCU\\' + KEY))
        self.assertEqual(drive_c_files(self.volatile), self.before)


if __name__ == '__main__':
    SETUP, PREFIX, EXE, LOADER, LICENCE, PROBE, UNCLOSABLE, BUILT_EXE, STANDIN_LOADER, STANDIN_WINRT, HOLDER = \
        sys.argv[1:12]
    unittest.main(argv=[sys.argv[0], '-v'])
