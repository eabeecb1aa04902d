#!/usr/bin/env python3
"""Times batch jobs against Info-ZIP's `zip -q -j` at the same level, on several shapes of work.

    bench.py ORVANDEL [ORVANDEL...] [--shapes NAME,...] [--rounds R] [--corpora DIR]

The corpora are generated once, each in a process of its own (deterministic log-like text, random
bytes for the leftover archive) and kept in DIR (build/bench-corpora) for later runs. Within a round
every shape runs once for each program, the one starting alternating from round to round, so both
meet the same page cache and machine load; medians are reported, one row per shape. Given more than
one build of Orvandel (before and after a change), each takes its turn as well and has a row of its own.
A Windows build (a path ending in .exe) runs under Wine, in a prefix of its own whose server is started
once and kept, with the job's paths as Wine sees them (Z:\\...); Wine's own start-up, a run of
`Orvandel.exe --version`, is timed apart and named in a line of its own.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass
from pathlib import Path

MB = 1_000_000


@dataclass
class Shape:
    name: str
    title: str
    level: int
    corpus: tuple       # (folder name, files, size in bytes)
    leftover: tuple = None  # the archive a failed run left: (folder name, files, size), random bytes


SHAPES = [
    Shape("200x1MB-0", "200 x 1 MB, level 0", 0, ("logs-200x1MB", 200, MB)),
    Shape("200x1MB-1", "200 x 1 MB, level 1", 1, ("logs-200x1MB", 200, MB)),
    Shape("200x1MB-6", "200 x 1 MB, level 6", 6, ("logs-200x1MB", 200, MB)),
    Shape("200x1MB-9", "200 x 1 MB, level 9", 9, ("logs-200x1MB", 200, MB)),
    Shape("20000x4KB-6", "20 000 x 4 KB, level 6", 6, ("logs-20000x4KB", 20000, 4096)),
    Shape("1x512MB-6", "one 512 MB file, level 6", 6, ("logs-1x512MB", 1, 512 * MB)),
    Shape("leftover-6", "a leftover of 192 MB + 10 new 1 MB files", 6, ("logs-10x1MB", 10, MB),
          ("random-192x1MB", 192, MB)),
]
# Not part of the default run: larger versions of the same work (`make bench-large`).
LARGE = [
    Shape("2000x1MB-6", "2000 x 1 MB, level 6", 6, ("logs-2000x1MB", 2000, MB)),
    Shape("20x100MB-6", "20 x 100 MB, level 6", 6, ("logs-20x100MB", 20, 100 * MB)),
]


@dataclass
class Timing:
    wall: float  # seconds
    user: float  # seconds of CPU in the program's own code, over all its threads
    peak: float  # MiB resident at most


def timed(command, cwd, env=None):
    """Runs a command and times it, with the processes it left to this one (see adopt_orphans)."""
    start = time.perf_counter()
    process = subprocess.Popen(command, cwd=cwd, env=env, stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{command[0]} failed with {status}")
    user, peak = usage.ru_utime, usage.ru_maxrss
    while True:  # the orphans end as the command does: reap each, until none is left
        try:
            pid, _, usage = os.wait4(-1, os.WNOHANG)
        except ChildProcessError:
            break
        if pid == 0:
            time.sleep(0.001)
            continue
        user, peak = user + usage.ru_utime, max(peak, usage.ru_maxrss)
    return Timing(wall, user, peak / 1024)


def adopt_orphans():
    """`wine program.exe` starts the program as a process of its own, whose parent leaves it: made a
    subreaper, this process becomes its parent, so that its time and memory are counted."""
    import ctypes
    PR_SET_CHILD_SUBREAPER = 36
    if ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        sys.exit(f"prctl: {os.strerror(ctypes.get_errno())}")


class Build:
    """A build of Orvandel: a Linux program, or a Windows one run under Wine."""

    wine_started = False  # the Wine builds share one prefix and its server

    def __init__(self, path, corpora, env):
        self.path = str(Path(path).resolve())
        self.wine = self.path.lower().endswith(".exe")
        self.env = dict(env)
        if self.wine:
            prefix = corpora / "wine-prefix"
            prefix.mkdir(exist_ok=True)
            self.env.update(WINEPREFIX=str(prefix), WINEDEBUG="-all")
            # One server for the whole benchmark, as on a Windows machine that is already up, with the
            # services it starts for the first program running before any orphan is adopted.
            if not Build.wine_started:
                Build.wine_started = True
                subprocess.run(["wineserver", "-p"], env=self.env, check=True)
                subprocess.run(self.command("--version"), env=self.env, stdout=subprocess.DEVNULL, check=True)
                adopt_orphans()

    def native(self, path, folder=False):
        """A path as the program sees it."""
        if not self.wine:
            return f"{path}/" if folder else str(path)
        return "Z:" + str(path).replace("/", "\\") + ("\\" if folder else "")

    def command(self, *arguments):
        return (["wine", self.path] if self.wine else [self.path]) + list(arguments)

    def start_up(self, cwd, rounds):
        """Median wall time of `--version`: for a Windows build, Wine's start-up."""
        return statistics.median(timed(self.command("--version"), cwd, self.env).wall for _ in range(rounds))

    def close(self):
        if self.wine and Build.wine_started:
            Build.wine_started = False
            subprocess.run(["wineserver", "-k"], env=self.env, check=False)


def make_corpus(corpora, corpus, random=False):
    """Generates a corpus in a process of its own: a large one would leave this process big, and a
    child forked from it would then count that memory as its own peak."""
    name, files, size = corpus
    folder = corpora / name
    subprocess.run([sys.executable, str(Path(__file__).parent / "make_corpus.py"), str(folder), str(files), str(size)]
                   + (["--random", "--prefix", "old"] if random else []), check=True)
    return folder


def make_leftover(corpora, corpus):
    """The archive a failed run left behind, made once by Info-ZIP from random bytes (stored)."""
    folder = make_corpus(corpora, corpus, random=True)
    archive = corpora / f"{corpus[0]}.zip"
    if not archive.exists():
        part = archive.with_name(archive.name + ".part")
        part.unlink(missing_ok=True)
        subprocess.run(["zip", "-q", "-j", "-6", str(part), *sorted(str(p) for p in folder.iterdir())], check=True)
        part.rename(archive)
    return archive


class Job:
    """One shape's files and scratch folder; runs each program once per round."""

    def __init__(self, shape, corpora, scratch, builds):
        self.shape, self.builds = shape, builds
        self.source = make_corpus(corpora, shape.corpus)
        self.leftover = make_leftover(corpora, shape.leftover) if shape.leftover else None
        self.files = sorted(str(p) for p in self.source.iterdir())
        self.work = scratch / shape.name
        for k, build in enumerate(builds):
            (self.work / str(k) / "dest").mkdir(parents=True)
            (self.work / str(k) / "job.txt").write_bytes("".join(f"{line}\r\n" for line in [
                build.native(self.source, folder=True), str(shape.level), "Bench",
                build.native(self.work / str(k) / "dest", folder=True), "After", "Day", "0", "Leave"]).encode())
        self.ours = [[] for _ in builds]
        self.theirs = []

    def _prepare_run(self, archive):
        # A copy of its own for each run (zip writes into an archive with a second name rather
        # than replacing it). Everything is flushed before the clock starts: Info-ZIP leaves its
        # archive unflushed, and the disk writing it out must not be timed as the next run's.
        archive.unlink(missing_ok=True)
        if self.leftover:
            shutil.copyfile(self.leftover, archive)
        os.sync()

    def run_ours(self, k):
        work = self.work / str(k)
        for target in (work / "dest").glob("*.zip"):
            target.unlink()
        self._prepare_run(work / "Bench.zip")
        self.ours[k].append(timed(self.builds[k].command("job.txt"), work, self.builds[k].env))

    def run_theirs(self):
        archive = self.work / "infozip.zip"
        self._prepare_run(archive)
        self.theirs.append(timed(["zip", "-q", "-j", f"-{self.shape.level}", str(archive), *self.files], self.work))

    def run_round(self, round_):
        runs = [lambda k=k: self.run_ours(k) for k in range(len(self.builds))] + [self.run_theirs]
        for run in runs if round_ % 2 == 0 else reversed(runs):
            run()
        ours = ", ".join(f"{t[-1].wall:.2f} s ({t[-1].peak:.0f} MiB)" for t in self.ours)
        print(f"  round {round_ + 1} {self.shape.name}: Orvandel {ours}, Info-ZIP {self.theirs[-1].wall:.2f} s",
              flush=True)

    def rows(self):
        theirs = statistics.median(t.wall for t in self.theirs)
        zip_size = (self.work / "infozip.zip").stat().st_size
        for k, build in enumerate(self.builds):
            ours = statistics.median(t.wall for t in self.ours[k])
            user = statistics.median(t.user for t in self.ours[k])
            our_size = next((self.work / str(k) / "dest").glob("*.zip")).stat().st_size
            label = f" ({build.path})" if len(self.builds) > 1 else ""
            yield (f"| {self.shape.title}{label} | {ours:.2f} s | {user:.2f} s | {theirs:.2f} s | {ours / theirs:.2f} "
                   f"| {our_size / MB:.1f} MB | {zip_size / MB:.1f} MB | {our_size / zip_size:.3f} "
                   f"| {max(t.peak for t in self.ours[k]):.0f} MiB |")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("orvandel", nargs="+")
    parser.add_argument("--shapes", default=",".join(s.name for s in SHAPES),
                        help="names among " + ", ".join(s.name for s in SHAPES + LARGE))
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--corpora", default="build/bench-corpora")
    args = parser.parse_args()

    known = {s.name: s for s in SHAPES + LARGE}
    unknown = [n for n in args.shapes.split(",") if n not in known]
    if unknown:
        sys.exit(f"unknown shapes: {', '.join(unknown)}")
    shapes = [known[n] for n in args.shapes.split(",")]
    corpora = Path(args.corpora).resolve()
    corpora.mkdir(parents=True, exist_ok=True)
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
    builds = [Build(b, corpora, env) for b in args.orvandel]

    with tempfile.TemporaryDirectory(prefix="orvandel-bench-", dir=corpora) as scratch:
        jobs = [Job(shape, corpora, Path(scratch), builds) for shape in shapes]
        # The cores the programs may run on: all of the machine's, or those `taskset` leaves them.
        cores = len(os.sched_getaffinity(0))
        print(f"{cores} of {os.cpu_count()} cores, {args.rounds} rounds, load average {os.getloadavg()[0]:.1f} at the start",
              flush=True)
        for round_ in range(args.rounds):
            for job in jobs:
                job.run_round(round_)
        print(f"load average {os.getloadavg()[0]:.1f} at the end; medians of {args.rounds}:")
        for build in builds:
            if build.wine:
                print(f"Wine's start-up ({build.path} --version): {build.start_up(scratch, args.rounds):.2f} s, "
                      "included in that build's times")
        print("| shape | Orvandel | its user time | Info-ZIP | time vs Info-ZIP | our archive | Info-ZIP's "
              "| size vs Info-ZIP | our peak memory |")
        print("|---|---|---|---|---|---|---|---|---|")
        for job in jobs:
            for row in job.rows():
                print(row)
    for build in builds:
        build.close()


if __name__ == "__main__":
    main()
