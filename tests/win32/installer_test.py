"""The installer installs silently into a Wine prefix, and its uninstaller
takes away everything the installer put there and nothing else.

usage: installer_test.py <setup.exe> <wine prefix> <exe> <loader dll> <loader licence>
"""
import filecmp
import os
import sys
import unittest

import pefile

from wine_desktop import WineDesktop, until

SETUP = PREFIX = EXE = LOADER = LICENCE = None
KEY = r'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\velto'
# Wine and the installer's own stub write scratch files here, and Wine
# changes these as it likes.
VOLATILE = ('windows/temp/', 'users/', 'windows/logs/')


def drive_c_files():
    root = os.path.join(PREFIX, 'drive_c')
    found = set()
    for folder, dirs, files in os.walk(root):
        rel = os.path.relpath(folder, root).replace(os.sep, '/') + '/'
        rel = '' if rel == './' else rel
        for name in files + [d + '/' for d in dirs]:
            path = rel + name
            if not path.lower().startswith(VOLATILE):
                found.add(path)
    return found


class InstallerTest(unittest.TestCase):
    def test_a_64_bit_installer(self):
        pe = pefile.PE(SETUP, fast_load=True)
        self.assertEqual(pe.OPTIONAL_HEADER.Magic, 0x20b)
        self.assertEqual(pe.FILE_HEADER.Machine, pefile.MACHINE_TYPE['IMAGE_FILE_MACHINE_AMD64'])

    def test_install_and_uninstall(self):
        with WineDesktop(PREFIX) as desk:
            before = drive_c_files()
            self.assertNotEqual(desk.run(['reg', 'query', KEY]).returncode, 0, 'a velto install left over')

            target = os.path.join(PREFIX, 'drive_c', 'Program Files', 'velto')
            try:
                self.assertEqual(desk.run([SETUP, '/S'], timeout=300).returncode, 0)
                for name, source in [('velto.exe', EXE), ('WebView2Loader.dll', LOADER),
                                     ('WebView2Loader.LICENSE.txt', LICENCE)]:
                    self.assertTrue(filecmp.cmp(os.path.join(target, name), source, shallow=False), name)
                self.assertTrue(os.path.isfile(os.path.join(target, 'uninstall.exe')))
                shortcut = os.path.join(PREFIX, 'drive_c', 'ProgramData', 'Microsoft', 'Windows', 'Start Menu',
                                        'Programs', 'velto.lnk')
                with open(shortcut, 'rb') as f:
                    self.assertIn(b'C:\\Program Files\\velto\\velto.exe\0', f.read())
                listing = desk.run(['reg', 'query', KEY])
                self.assertEqual(listing.returncode, 0)
                for value in ('DisplayName', 'UninstallString', 'Publisher', 'DisplayVersion'):
                    self.assertIn(value, listing.stdout)
                added = drive_c_files() - before
                self.assertEqual(added, {
                    'Program Files/velto/', 'Program Files/velto/velto.exe', 'Program Files/velto/WebView2Loader.dll',
                    'Program Files/velto/WebView2Loader.LICENSE.txt', 'Program Files/velto/uninstall.exe',
                    'ProgramData/Microsoft/Windows/Start Menu/Programs/velto.lnk'})

                self.assertEqual(self.uninstall(desk, target), 0)
                self.assertEqual(drive_c_files(), before)
            finally:
                # A failed run must not leave the next one an installed velto.
                if os.path.exists(os.path.join(target, 'uninstall.exe')):
                    self.uninstall(desk, target)

    @staticmethod
    def uninstall(desk, target):
        # The uninstaller runs from a copy of itself in the temporary folder
        # and returns at once: wait for its work to show.
        status = desk.run([r'C:\Program Files\velto\uninstall.exe', '/S']).returncode
        until(lambda: not os.path.exists(target), 'the install folder to go')
        until(lambda: desk.run(['reg', 'query', KEY]).returncode != 0, 'the uninstall key to go')
        return status


if __name__ == '__main__':
    SETUP, PREFIX, EXE, LOADER, LICENCE = sys.argv[1:6]
    unittest.main(argv=[sys.argv[0], '-v'])
