"""Reads a velto executable's headers and resources back: a 64-bit GUI
program with icon group 32512 (six 32-bit PNG images of 32, 16, 24, 48, 64
and 256 px, in that order), the version information and the manifest.

usage: resources_test.py <exe> <icons dir>
pefile reads the PE file; icoutils (wrestool, icotool) gives a second,
independent reading of the icon group.
"""
import os
import struct
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

import pefile

EXE = ICONS = None
SIZES = [32, 16, 24, 48, 64, 256]
ASM = '{urn:schemas-microsoft-com:asm.v1}'


def resources(pe, type_id):
    """{name or id: [(language, bytes)]} of one resource type."""
    out = {}
    for entry in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if entry.id != type_id:
            continue
        for name in entry.directory.entries:
            key = str(name.name) if name.name is not None else name.id
            for lang in name.directory.entries:
                rva, size = lang.data.struct.OffsetToData, lang.data.struct.Size
                out.setdefault(key, []).append((lang.id, pe.get_data(rva, size)))
    return out


class ResourcesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pe = pefile.PE(EXE)

    def test_a_64_bit_gui_program(self):
        pe = self.pe
        self.assertEqual(pe.OPTIONAL_HEADER.Magic, 0x20b)  # PE32+
        self.assertEqual(pe.FILE_HEADER.Machine, pefile.MACHINE_TYPE['IMAGE_FILE_MACHINE_AMD64'])
        self.assertEqual(pe.OPTIONAL_HEADER.Subsystem, pefile.SUBSYSTEM_TYPE['IMAGE_SUBSYSTEM_WINDOWS_GUI'])

    def test_icon_group_32512(self):
        groups = resources(self.pe, pefile.RESOURCE_TYPE['RT_GROUP_ICON'])
        self.assertEqual(list(groups), [32512])
        (_, data), = groups[32512]
        reserved, kind, count = struct.unpack_from('<HHH', data)
        self.assertEqual((reserved, kind, count), (0, 1, len(SIZES)))
        icons = {key: blobs[0][1] for key, blobs in resources(self.pe, pefile.RESOURCE_TYPE['RT_ICON']).items()}
        for i, size in enumerate(SIZES):
            w, h, colours, _, planes, bits, length, icon_id = struct.unpack_from('<BBBBHHIH', data, 6 + 14 * i)
            with self.subTest(entry=i, size=size):
                self.assertEqual((w or 256, h or 256, colours, planes, bits), (size, size, 0, 1, 32))
                png = icons[icon_id]
                self.assertEqual(len(png), length)
                self.assertEqual(png[:8], b'\x89PNG\r\n\x1a\n')
                # IHDR: the size again, 8 bits per channel, RGBA.
                self.assertEqual(struct.unpack('>IIBB', png[16:26]), (size, size, 8, 6))
        # The drawing is the project's: the 32 px image is the one the
        # window and the tray use on Linux too (both from page/public/velto.svg).
        w32 = struct.unpack_from('<H', data, 6 + 12)[0]
        with open(os.path.join(ICONS, '32x32.png'), 'rb') as f:
            self.assertEqual(icons[w32], f.read())

    def test_icoutils_read_the_same_group(self):
        with tempfile.TemporaryDirectory() as tmp:
            ico = os.path.join(tmp, 'group.ico')
            subprocess.run(['wrestool', '--extract', '--type=group_icon', '--name=32512', f'--output={ico}', EXE],
                           check=True)
            listing = subprocess.run(['icotool', '--list', ico], check=True, capture_output=True, text=True).stdout
        entries = [dict(f.lstrip('-').split('=', 1) for f in line.split()[1:] if '=' in f)
                   for line in listing.splitlines() if line.startswith('--icon')]
        self.assertEqual([(int(e['width']), int(e['height']), int(e['bit-depth'])) for e in entries],
                         [(s, s, 32) for s in SIZES])

    def test_version_information(self):
        pe = self.pe
        fixed = pe.VS_FIXEDFILEINFO[0]
        self.assertEqual((fixed.FileVersionMS, fixed.FileVersionLS), (0x00000001, 0x00000000))  # 0.1.0.0
        self.assertEqual((fixed.ProductVersionMS, fixed.ProductVersionLS), (0x00000001, 0x00000000))
        strings = {}
        for info in pe.FileInfo[0]:
            for table in getattr(info, 'StringTable', []):
                strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
        for key, value in [('CompanyName', 'norvo'), ('FileDescription', 'velto'), ('ProductName', 'velto'),
                           ('FileVersion', '0.1.0'), ('ProductVersion', '0.1.0')]:
            self.assertEqual(strings.get(key), value, key)

    def test_manifest(self):
        manifests = resources(self.pe, pefile.RESOURCE_TYPE['RT_MANIFEST'])
        self.assertEqual(list(manifests), [1])  # the one Windows reads when it starts a program
        root = ET.fromstring(manifests[1][0][1])
        deps = [(a.get('name'), a.get('version'), a.get('publicKeyToken'))
                for a in root.iter(ASM + 'assemblyIdentity') if a is not root.find(ASM + 'assemblyIdentity')]
        self.assertIn(('Microsoft.Windows.Common-Controls', '6.0.0.0', '6595b64144ccf1df'), deps)
        awareness = [e.text for e in root.iter() if e.tag.endswith('}dpiAwareness')]
        self.assertEqual(awareness, ['PerMonitorV2, PerMonitor'])
        aware = [e.text for e in root.iter() if e.tag.endswith('}dpiAware')]
        self.assertEqual(aware, ['true/pm'])


if __name__ == '__main__':
    EXE, ICONS = sys.argv[1:3]
    unittest.main(argv=[sys.argv[0], '-v'])
