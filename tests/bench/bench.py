#!/usr/bin/env python3
"""Times batch jobs against Info-ZIP's `zip -q -j` and 7-Zip's `a -tzip` at the same level, and
against the work's own limit, on several shapes of work.

    bench.py ORVANDEL [ORVANDEL...] [--shapes NAME,...] [--rounds R] [--corpora DIR] [--limit PROGRAM]
             [--peers infozip,7zip]

The corpora are generated once, each in a process of its own (deterministic log-like text, random
bytes for the leftover archive) and kept in DIR (build/bench-corpora) for later runs. Within a round
every shape runs once for each program, the one starting alternating from round to round, so all
meet the same page cache and machine load; medians are reported, one row per shape and program:
wall time, CPU time (user and system, all threads), the archive's size and the peak memory, and the
time against 7-Zip's (Info-ZIP's where 7-Zip is not installed) and against the limit.
7-Zip (`7z`, or `7zz`) runs on as many threads as there are cores. The
limit is libdeflate alone compressing the same files already in memory and decoding them again, on
the same cores (tests/bench/DeflateLimit.cpp), the least time the work itself takes.
Given more than one build of Orvandel (before and after a change), each takes its turn as well and has
rows of its own. A Windows build (a path ending in .exe) runs under Wine, in a prefix of its own whose
server is started once and kept, with the job's paths as Wine sees them (Z:\\...); Wine's own start-up,
a run of `Orvandel.exe --version`, is timed apart and named in a line of its own.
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
    Shape("300000x4KB-6", "300 000 x 4 KB, level 6", 6, ("logs-300000x4KB", 300000, 4096)),
]


@dataclass
class Timing:
    wall: float  # seconds
    cpu: float  # seconds of CPU, user and system, over all its threads
    peak: float  # MiB resident at most


def timed(command, cwd, env=None, stdin=None):
    """Runs a command and times it, with the processes it left to this one (see adopt_orphans).
    The peak is taken by GNU time: a child of this process would count this process's own memory,
    which it shares until it starts the command, as its peak."""
    with tempfile.NamedTemporaryFile(mode="r", prefix="peak-") as peak_file:
        start = time.perf_counter()
        with open(stdin) if stdin else open(os.devnull) as given:
            process = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", peak_file.name] + list(command), cwd=cwd,
                                       env=env, stdin=given, stdout=subprocess.DEVNULL)
        _, status, usage = os.wait4(process.pid, 0)
        wall = time.perf_counter() - start
        if os.waitstatus_to_exitcode(status) != 0:
            sys.exit(f"{command[0]} failed with {status}")
        cpu, peak = usage.ru_utime + usage.ru_stime, int(peak_file.read().split()[-1])
    while True:  # the orphans end as the command does: reap each, until none is left
        try:
            pid, _, usage = os.wait4(-1, os.WNOHANG)
        except ChildProcessError:
            break
        if pid == 0:
            time.sleep(0.001)
            continue
        cpu, peak = cpu + usage.ru_utime + usage.ru_stime, max(peak, usage.ru_maxrss)
    return Timing(wall, cpu, peak / 1024)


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


def seven_zip():
    """p7zip's `7z`, or else the `7zz` of Debian's 7zip (the same 7-Zip in Debian 12, as fast); None without."""
    return shutil.which("7z") or shutil.which("7zz")


class Job:
    """One shape's files and scratch folder; runs each program once per round."""

    def __init__(self, shape, corpora, scratch, builds, peers, limit):
        self.shape, self.builds, self.limit = shape, builds, limit
        self.source = make_corpus(corpora, shape.corpus)
        self.leftover = make_leftover(corpora, shape.leftover) if shape.leftover else None
        self.work = scratch / shape.name
        self.work.mkdir(parents=True)
        # The files go to every program by a list, one a line: 300 000 names are more than a command line holds.
        self.list = self.work / "files.txt"
        self.list.write_text("".join(f"{p}\n" for p in sorted(str(p) for p in self.source.iterdir())))
        for k, build in enumerate(builds):
            (self.work / str(k) / "dest").mkdir(parents=True)
            (self.work / str(k) / "job.txt").write_bytes("".join(f"{line}\r\n" for line in [
                build.native(self.source, folder=True), str(shape.level), "Bench",
                build.native(self.work / str(k) / "dest", folder=True), "After", "Day", "0", "Leave"]).encode())
        self.cores = len(os.sched_getaffinity(0))
        self.peers = {}  # name: (command, archive)
        if "infozip" in peers:
            archive = self.work / "infozip.zip"
            self.peers["Info-ZIP"] = (["zip", "-q", "-j", f"-{shape.level}", str(archive), "-@"], archive)
        if "7zip" in peers and seven_zip():
            archive = self.work / "7zip.zip"
            self.peers["7-Zip"] = ([seven_zip(), "a", "-tzip", f"-mx={shape.level}", f"-mmt={self.cores}", "-bd", "-bso0",
                                    "-bsp0", str(archive), f"@{self.list}"], archive)
        self.ours = [[] for _ in builds]
        self.theirs = {name: [] for name in self.peers}
        self.limits = []  # (compress, decode) seconds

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

    def run_peer(self, name):
        command, archive = self.peers[name]
        self._prepare_run(archive)
        self.theirs[name].append(timed(command, self.work, stdin=self.list))

    def run_limit(self):
        out = subprocess.run([self.limit, str(self.shape.level), str(self.cores)], stdin=open(self.list),
                             capture_output=True, text=True, check=True).stdout.split()
        self.limits.append((float(out[1]), float(out[3])))

    def run_round(self, round_):
        runs = ([lambda k=k: self.run_ours(k) for k in range(len(self.builds))]
                + [lambda name=name: self.run_peer(name) for name in self.peers]
                + ([self.run_limit] if self.limit else []))
        for run in runs if round_ % 2 == 0 else reversed(runs):
            run()
        ours = ", ".join(f"{t[-1].wall:.2f} s ({t[-1].peak:.0f} MiB)" for t in self.ours)
        theirs = "".join(f", {name} {t[-1].wall:.2f} s" for name, t in self.theirs.items())
        limit = f", limit {sum(self.limits[-1]):.2f} s" if self.limits else ""
        print(f"  round {round_ + 1} {self.shape.name}: Orvandel {ours}{theirs}{limit}", flush=True)

    def limit_time(self):
        """The median of compress and decode together, and of compress alone."""
        return (statistics.median(c + d for c, d in self.limits), statistics.median(c for c, _ in self.limits))

    def rows(self):
        limit, compress = self.limit_time() if self.limits else (None, None)
        # The peer a run is measured against: 7-Zip where it ran, the faster Zip writer on many cores.
        peer = self.theirs.get("7-Zip") or self.theirs.get("Info-ZIP")
        peer_time = statistics.median(t.wall for t in peer) if peer else None

        def row(program, timings, archive):
            wall = statistics.median(t.wall for t in timings)
            cpu = statistics.median(t.cpu for t in timings)
            versus_peer = f"{wall / peer_time:.2f}" if peer_time else ""
            versus_limit = f"{wall / limit:.2f}" if limit else ""
            return (f"| {self.shape.title} | {self.cores} | {program} | {wall:.2f} s | {cpu:.2f} s "
                    f"| {archive.stat().st_size / MB:.2f} MB | {max(t.peak for t in timings):.0f} MiB "
                    f"| {versus_peer} | {versus_limit} |")

        for k, build in enumerate(self.builds):
            label = f" ({build.path})" if len(self.builds) > 1 else ""
            yield row(f"Orvandel{label}", self.ours[k], next((self.work / str(k) / "dest").glob("*.zip")))
        for name, timings in self.theirs.items():
            yield row(name, timings, self.peers[name][1])
        if limit:
            yield (f"| {self.shape.title} | {self.cores} | limit: libdeflate in memory | {limit:.2f} s "
                   f"| compress alone {compress:.2f} s | | | | 1.00 |")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("orvandel", nargs="+")
    parser.add_argument("--shapes", default=",".join(s.name for s in SHAPES),
                        help="names among " + ", ".join(s.name for s in SHAPES + LARGE))
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--corpora", default="build/bench-corpora")
    parser.add_argument("--limit", help="the limit's program (tests/deflate_limit in a test build)")
    parser.add_argument("--peers", default="infozip,7zip", help="among infozip, 7zip; none for none")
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
        jobs = [Job(shape, corpora, Path(scratch), builds, args.peers.split(","), args.limit) for shape in shapes]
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
        if seven_zip() and "7zip" in args.peers:
            print(f"7-Zip: {seven_zip()}")
        print("| shape | cores | program | time | CPU | archive | peak memory | time vs 7-Zip | time vs the limit |")
        print("|---|---|---|---|---|---|---|---|---|")
        for job in jobs:
            for row in job.rows():
                print(row)
    for build in builds:
        build.close()


if __name__ == "__main__":
    main()
