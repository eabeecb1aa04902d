#!/usr/bin/env python3
"""Writes a deterministic corpus of log-like text: timestamps, counters and words from a small
vocabulary, about 5:1 compressible, as a restaurant's journals and a server's logs are.

    make_corpus.py FOLDER FILES SIZE_MB
"""

import random
import sys
from pathlib import Path

WORDS = ("table order soup trout coffee wine menu guest kitchen till card cash tip closed opened "
         "service dessert bread water bill served waiting reserved cancelled paid refund staff "
         "delivery fridge stock count checked warning error retry ok user session request").split()
WEIGHTS = [1 / (rank + 1) for rank in range(len(WORDS))]  # a few words are common
LEVELS = ("INFO", "INFO", "INFO", "DEBUG", "WARN", "ERROR")


def write_file(path, seed, size):
    rng = random.Random(seed)
    seconds = rng.randrange(86400 * 365)
    counter = rng.randrange(100000)
    lines = []
    written = 0
    while written < size:
        seconds += rng.randrange(1, 40)
        counter += 1
        h, m, s = seconds // 3600 % 24, seconds // 60 % 60, seconds % 60
        words = " ".join(rng.choices(WORDS, WEIGHTS, k=rng.randrange(2, 7)))
        line = (f"2026-{seconds // 86400 % 12 + 1:02d}-{seconds // 3600 // 24 % 28 + 1:02d} "
                f"{h:02d}:{m:02d}:{s:02d}.{counter * 37 % 1000:03d} {rng.choice(LEVELS):5} "
                f"host=pos-01 [{rng.randrange(1, 9)}] #{counter} {words} amount={rng.randrange(400) / 4:.2f}\n")
        lines.append(line)
        written += len(line)
    path.write_bytes("".join(lines).encode()[:size])


def main_with(folder, files, size_mb):
    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    for i in range(files):
        path = folder / f"log_{i:05d}.txt"
        if not path.exists() or path.stat().st_size != int(size_mb * 1e6):
            write_file(path, i, int(size_mb * 1e6))


def main():
    main_with(Path(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]))


if __name__ == "__main__":
    main()
