#!/usr/bin/env python3
"""Times --find and --restore over a restaurant's year against extracting the same day by hand.

    find_bench.py ORVANDEL... [--rounds R] [--corpora DIR] [--tills N] [--journal-kb K] [--years Y]

The years are made once in DIR (build/bench-corpora/find-year-...), as the restaurant's three jobs
leave them: Year_YYYY.zip holds twelve Month_YYYY_MM.zip, each the month's Day_YYYY_MM_DD.zip, each
the day's tillN.log, all deflated, each entry of the time its job would have written it: a journal
on its evening, a Day archive after midnight, a Month archive on the 1st of the month after. The
search rows read Year_2026.zip; --verify reads it, then the folder of all Y years (2026 the last).
Each command runs R times under /usr/bin/time, the programs named taking turns (a build before and
after a change, say); medians of the wall time and of the peak resident memory are reported. "By
hand" is Info-ZIP's unzip three times, one layer after the other, into a scratch folder: the month,
then the day, then the day's journals.
"""

import argparse
import datetime
import io
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import zipfile
from pathlib import Path

DAY = "2026-03-14"


def journal(till, date, size):
    rng = random.Random(f"{till}{date}")
    lines, total = [], 0
    while total < size:
        line = (f"{date} {rng.randrange(11, 23):02}:{rng.randrange(60):02}:{rng.randrange(60):02} till {till} "
                f"receipt {rng.randrange(100000):06} table {rng.randrange(1, 40):2} item {rng.randrange(1, 250):3} "
                f"x{rng.randrange(1, 5)} {rng.randrange(100, 5000) / 100:8.2f} EUR\r\n")
        lines.append(line)
        total += len(line)
    return "".join(lines).encode()


def archive(entries, method=zipfile.ZIP_DEFLATED):
    """(name, bytes, when) -> the bytes of an archive, each entry of its time."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", method, compresslevel=6) as z:
        for name, data, when in entries:
            z.writestr(zipfile.ZipInfo(name, when.timetuple()[:6]), data, compress_type=method, compresslevel=6)
    return buffer.getvalue()


def make_year(folder, tills, size, layers=zipfile.ZIP_DEFLATED, year=2026):
    target = folder / f"Year_{year}.zip"
    if target.exists():
        return target
    folder.mkdir(parents=True, exist_ok=True)
    months = []
    for month in range(1, 13):
        days = []
        date = datetime.date(year, month, 1)
        while date.month == month:
            stamp = date.strftime("%Y_%m_%d")
            closed = datetime.datetime(date.year, date.month, date.day, 22, 30)  # the tills close at night
            days.append((f"Day_{stamp}.zip", archive((f"till{t}.log", journal(t, date.isoformat(), size), closed)
                                                     for t in range(1, tills + 1)),
                         closed + datetime.timedelta(hours=2)))  # the Day job's run after midnight
            date += datetime.timedelta(days=1)
        months.append((f"Month_{year}_{month:02}.zip", archive(days, layers), datetime.datetime(date.year, date.month, 1, 0, 30)))
    partial = target.with_name(target.name + ".partial")
    partial.write_bytes(archive(months, layers))
    partial.rename(target)  # a year cut short is made again
    return target


def timed(command, cwd):
    """Wall seconds (to the millisecond, /usr/bin/time's own start included) and peak resident KiB of one command."""
    start = time.perf_counter()
    result = subprocess.run(["/usr/bin/time", "-f", "%M", *command], cwd=cwd, capture_output=True, text=True)
    seconds = time.perf_counter() - start
    if result.returncode != 0:
        sys.exit(f"{command} failed: {result.stderr}")
    return seconds, int(result.stderr.strip().splitlines()[-1])


def by_hand(year, scratch):
    steps = [["unzip", "-q", "-o", str(year), "Month_2026_03.zip", "-d", "t"],
             ["unzip", "-q", "-o", "t/Month_2026_03.zip", "Day_2026_03_14.zip", "-d", "t"],
             ["unzip", "-q", "-o", "t/Day_2026_03_14.zip", "-d", "t/out"]]
    runs = [timed(step, scratch) for step in steps]
    spooled = sum(f.stat().st_size for f in (scratch / "t").glob("*.zip"))
    shutil.rmtree(scratch / "t")
    return sum(s for s, _ in runs), max(k for _, k in runs), spooled


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("orvandel", nargs="+", help="builds of Orvandel, which take turns")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--corpora", type=Path, default=Path("build/bench-corpora"))
    parser.add_argument("--tills", type=int, default=3)
    parser.add_argument("--journal-kb", type=int, default=64)
    parser.add_argument("--years", type=int, default=10, help="the years --verify reads, 2026 the last")
    parser.add_argument("--stored-layers", action="store_true", help="the Day and Month archives stored in the layer above, not deflated")
    args = parser.parse_args()
    builds = [str(Path(o).resolve()) for o in args.orvandel]
    kind = "stored" if args.stored_layers else "deflated"
    folder = args.corpora.resolve() / f"find-year-dated-{args.tills}x{args.journal_kb}k-{kind}"
    method = zipfile.ZIP_STORED if args.stored_layers else zipfile.ZIP_DEFLATED
    years = [make_year(folder, args.tills, args.journal_kb * 1024, method, y) for y in range(2027 - args.years, 2027)]
    year = years[-1]
    with zipfile.ZipFile(year) as z:
        months = len(z.namelist())
    journals = 365 * args.tills
    print(f"{year}: {year.stat().st_size / 1e6:.1f} MB, {months} month archives ({kind}), {journals} journals of "
          f"{args.journal_kb} KiB; {len(years)} years {sum(y.stat().st_size for y in years) / 1e6:.1f} MB; "
          f"{os.cpu_count()} cores (nproc {len(os.sched_getaffinity(0))})")

    def commands(orvandel):
        return {
            f"--find {DAY}": lambda scratch: timed([orvandel, "--find", DAY, str(year)], scratch),
            "--find till1.log (every layer opened)": lambda scratch: timed([orvandel, "--find", "till1.log", str(year)], scratch),
            f"--restore {DAY} --to out": lambda scratch: timed([orvandel, "--restore", DAY, "--to", ".", str(year)], scratch),
            "--verify, a year": lambda scratch: timed([orvandel, "--verify", str(year)], scratch),
            f"--verify, {len(years)} years": lambda scratch: timed([orvandel, "--verify", *map(str, years)], scratch),
        }

    rows = {}
    for name in commands(builds[0]):
        for k, orvandel in enumerate(builds):
            rows[(name, k)] = commands(orvandel)[name]
    rows[("unzip three times by hand", None)] = lambda scratch: by_hand(year, scratch)
    results = {key: [] for key in rows}
    for _ in range(args.rounds):
        for key, run in rows.items():
            with tempfile.TemporaryDirectory(prefix="orvandel-find-bench-") as scratch:
                results[key].append(run(Path(scratch)))
    print("| command | build | time (median) | peak memory (median) |")
    print("|---|---|---|---|")
    for (name, k), samples in results.items():
        seconds = statistics.median(s[0] for s in samples)
        kib = statistics.median(s[1] for s in samples)
        extra = f"; {samples[0][2] / 1e6:.1f} MB of inner archives on disk" if len(samples[0]) > 2 else ""
        build = "" if k is None else args.orvandel[k]
        print(f"| `{name}` | {build} | {seconds * 1000:.0f} ms | {kib / 1024:.1f} MiB{extra} |")


if __name__ == "__main__":
    main()
