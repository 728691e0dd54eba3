#!/usr/bin/python3
"""Sizes of what velto ships, read from the builds: the Linux binary and its
Debian package (made with CPack into a scratch directory), and the Windows
velto.exe, its stripped copy in the installer, the debug file kept beside
the build, WebView2Loader.dll and the installer.

  bench/artefacts.py [--build-dir DIR] [--windows-build-dir DIR]

Prints a Markdown table; bench/run puts the same table into RESULTS.md.
A Windows build that is not there is said so, not guessed.
"""

import argparse
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]


def debian_package(build, scratch):
    """(the .deb, the velto binary unpacked from it), made from `build`."""
    config = build / 'CPackConfig.cmake'
    if not config.exists():
        return None, None
    out = scratch / 'cpack'
    subprocess.run(['cpack', '--config', str(config), '-B', str(out)], check=True, capture_output=True,
                   timeout=600)
    debs = sorted(out.glob('velto_*.deb'))
    if len(debs) != 1:
        raise RuntimeError(f'cpack made {len(debs)} packages in {out}')
    unpacked = scratch / 'root'
    subprocess.run(['dpkg-deb', '-x', str(debs[0]), str(unpacked)], check=True, timeout=120)
    return debs[0], unpacked / 'usr' / 'bin' / 'velto'


def debug_state(path):
    """'with debug information' or 'stripped', from the file's sections."""
    tool = 'x86_64-w64-mingw32-objdump' if path.suffix == '.exe' else 'objdump'
    out = subprocess.run([tool, '-h', str(path)], capture_output=True, text=True, timeout=60).stdout
    return 'with debug information' if '.debug_info' in out else 'stripped'


def rows(build, windows_build):
    """[(artefact, bytes or None, note)] for both platforms."""
    found = []
    with tempfile.TemporaryDirectory(prefix='velto-artefacts.') as scratch:
        binary = build / 'velto'
        found.append(('Linux: `velto` as built', binary, debug_state(binary) if binary.exists() else ''))
        deb, installed = debian_package(build, Path(scratch))
        if installed:
            found.append(('Linux: `velto` installed by the package', installed, debug_state(installed)))
            found.append((f'Linux: `{deb.name}`', deb, 'xz'))
        found = [(label, path.stat().st_size if path and path.exists() else None, note)
                 for label, path, note in found]

    exe = windows_build / 'velto.exe'
    shipped = windows_build / 'shipped' / 'velto.exe'
    setup = sorted(windows_build.glob('velto-*-setup.exe'))
    for label, path in [('Windows: `velto.exe` as built', exe),
                        ('Windows: `velto.exe` in the installer', shipped),
                        ('Windows: `velto.exe.debug` kept beside the build', windows_build / 'velto.exe.debug'),
                        ('Windows: `WebView2Loader.dll`', windows_build / 'WebView2Loader.dll'),
                        (f'Windows: `{setup[0].name if setup else "velto-*-setup.exe"}`',
                         setup[0] if setup else None)]:
        if path is not None and path.exists():
            note = debug_state(path) if path.suffix == '.exe' and path != (setup[0] if setup else None) else ''
            found.append((label, path.stat().st_size, note))
        else:
            found.append((label, None, 'not built'))
    return found


def table(build, windows_build):
    lines = ['| Artefact | Size (MiB) | Bytes | |', '|---|---:|---:|---|']
    for label, size, note in rows(build, windows_build):
        if size is None:
            lines.append(f'| {label} | - | - | {note} |')
        else:
            lines.append(f'| {label} | {size / (1024 * 1024):.2f} | {size} | {note} |')
    return lines


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--build-dir', default=str(ROOT / 'build' / 'default'))
    parser.add_argument('--windows-build-dir', default=str(ROOT / 'build' / 'windows'))
    args = parser.parse_args()
    print('\n'.join(table(Path(args.build_dir), Path(args.windows_build_dir))))
    return 0


if __name__ == '__main__':
    sys.exit(main())
