#!/usr/bin/python3
"""The cost of velto's exit guard: its memory next to the shipped velto's
(Rss, Pss and private memory from /proc/<pid>/smaps_rollup, 5 s after the
page is ready), and its start (velto-bench-guard: the fork at velto's entry,
and the guard's end once velto closes its side with nothing linked).

  bench/guard.py [--build-dir build/default] [--runs 5]
"""

import argparse
import statistics
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / 'tools'))
from desktop.desktop import Desktop  # noqa: E402
from desktop.processes import children, process_name  # noqa: E402
from desktop.waiting import wait_until  # noqa: E402


def rollup(pid):
    fields = {}
    for line in Path(f'/proc/{pid}/smaps_rollup').read_text().splitlines()[1:]:
        name, value = line.split(':', 1)
        fields[name] = int(value.split()[0])
    return {'rss': fields['Rss'], 'pss': fields['Pss'],
            'private': fields['Private_Clean'] + fields['Private_Dirty']}


def memory(app, runs):
    rows = []
    for _ in range(runs):
        desktop = Desktop(with_defaults=True)
        try:
            velto = desktop.launch(app, automation=False)
            wid = desktop.app_window()
            wait_until(lambda: all(max(rgb) < 80 for rgb in desktop.pixels(wid, [(20, 20), (780, 580)])), 60,
                       'the page to be drawn')
            time.sleep(5)  # the figure is taken 5 s after the page is drawn
            [guard] = [p for p in children(velto.pid) if process_name(p) == 'velto-guard']
            rows.append((rollup(guard), rollup(velto.pid)))
        finally:
            desktop.close()
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--build-dir', default=str(ROOT / 'build/default'))
    parser.add_argument('--runs', type=int, default=5)
    args = parser.parse_args()
    build = Path(args.build_dir)
    rows = memory(build / 'velto', args.runs)
    print(f'Memory, median of {args.runs} runs (KiB):')
    print('| Process | Rss | Pss | Private |')
    print('|---|---:|---:|---:|')
    for index, name in ((0, 'velto-guard'), (1, 'velto (main process only)')):
        cells = [statistics.median(r[index][k] for r in rows) for k in ('rss', 'pss', 'private')]
        print(f'| {name} | ' + ' | '.join(f'{c:.0f}' for c in cells) + ' |')
    out = subprocess.run([str(build / 'bench' / 'velto-bench-guard'), '50'], capture_output=True, text=True, check=True,
                         timeout=120).stdout.split('\n')
    times = [tuple(map(int, line.split())) for line in out if line.strip()]
    starts = sorted(t[0] for t in times)
    ends = sorted(t[1] for t in times)
    print(f'Start, {len(times)} runs (us): fork median {statistics.median(starts):.0f}, '
          f'p90 {starts[int(len(starts) * 0.9)]}; the guard\'s end with nothing linked median '
          f'{statistics.median(ends):.0f}, p90 {ends[int(len(ends) * 0.9)]}')


if __name__ == '__main__':
    main()
