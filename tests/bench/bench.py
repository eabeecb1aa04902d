#!/usr/bin/env python3
"""Times a batch job at compression factor 6 against Info-ZIP's `zip -q -j -6` on the same files.

    bench.py ORVANDEL [--files N] [--size-mb M] [--rounds R] [--corpus DIR]

The corpus is generated once (deterministic log-like text) and kept for later runs. The two
programs take turns, so both meet the same page cache and machine load; medians are reported.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path



def timed(command, cwd, env=None):
    """Runs a command; returns (wall seconds, peak resident memory in MiB)."""
    start = time.perf_counter()
    process = subprocess.Popen(command, cwd=cwd, env=env, stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{command[0]} failed with {status}")
    return wall, usage.ru_maxrss / 1024


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("orvandel")
    parser.add_argument("--files", type=int, default=200)
    parser.add_argument("--size-mb", type=float, default=1.0)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--corpus", default=None)
    args = parser.parse_args()

    orvandel = str(Path(args.orvandel).resolve())
    corpus = Path(args.corpus or f"build/bench-corpus-{args.files}x{args.size_mb:g}MB").resolve()
    print(f"corpus: {args.files} files of {args.size_mb:g} MB in {corpus}", flush=True)
    # A process of its own: a large corpus would leave this one big, and a child forked from it
    # would then count that memory as its own peak.
    subprocess.run([sys.executable, str(Path(__file__).parent / "make_corpus.py"), str(corpus), str(args.files),
                    str(args.size_mb)], check=True)
    total = sum(p.stat().st_size for p in corpus.iterdir())

    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
    ours, theirs, peaks = [], [], []
    with tempfile.TemporaryDirectory(prefix="orvandel-bench-", dir=corpus.parent) as scratch:
        work = Path(scratch)
        (work / "dest").mkdir()
        (work / "job.txt").write_bytes(
            "".join(f"{line}\r\n" for line in [f"{corpus}/", "6", "Bench", f"{work}/dest/", "After", "Day", "0", "Leave"]).encode())
        files = sorted(str(p) for p in corpus.iterdir())
        for round_ in range(args.rounds):
            for target in work.glob("dest/*.zip"):
                target.unlink()
            (work / "infozip.zip").unlink(missing_ok=True)
            wall, peak = timed([orvandel, "job.txt"], work, env)
            ours.append(wall)
            peaks.append(peak)
            wall_zip, _ = timed(["zip", "-q", "-j", "-6", str(work / "infozip.zip"), *files], work)
            theirs.append(wall_zip)
            print(f"  round {round_ + 1}: Orvandel {ours[-1]:.2f} s ({peak:.0f} MiB), Info-ZIP {wall_zip:.2f} s", flush=True)
        our_size = next(work.glob("dest/*.zip")).stat().st_size
        zip_size = (work / "infozip.zip").stat().st_size

    ours_median, theirs_median = statistics.median(ours), statistics.median(theirs)
    print(f"input:            {total / 1e6:.0f} MB in {args.files} files, {os.cpu_count()} cores")
    print(f"wall time median: Orvandel {ours_median:.2f} s, Info-ZIP {theirs_median:.2f} s, "
          f"ratio {ours_median / theirs_median:.2f}")
    print(f"archive size:     Orvandel {our_size / 1e6:.1f} MB, Info-ZIP {zip_size / 1e6:.1f} MB, "
          f"ratio {our_size / zip_size:.3f}")
    print(f"peak memory:      Orvandel {max(peaks):.0f} MiB")


if __name__ == "__main__":
    main()
