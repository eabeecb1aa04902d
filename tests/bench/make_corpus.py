#!/usr/bin/env python3
"""Writes a deterministic corpus: log-like text (timestamps, counters and words from a small
vocabulary, about 5:1 compressible, as a restaurant's journals and a server's logs are), or random
bytes that no compressor shrinks. Files already there with the right size are kept.

    make_corpus.py FOLDER FILES SIZE_BYTES [--random] [--prefix NAME]
"""

import argparse
import os
import random
from pathlib import Path

WORDS = ("table order soup trout coffee wine menu guest kitchen till card cash tip closed opened "
         "service dessert bread water bill served waiting reserved cancelled paid refund staff "
         "delivery fridge stock count checked warning error retry ok user session request").split()
WEIGHTS = [1 / (rank + 1) for rank in range(len(WORDS))]  # a few words are common
LEVELS = ("INFO", "INFO", "INFO", "DEBUG", "WARN", "ERROR")
BLOCK = 1 << 20  # a large file is written a block at a time, each from a seed of its own


def log_text(seed, size):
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
    return "".join(lines).encode()[:size]


def random_bytes(seed, size):
    return random.Random(seed).randbytes(size)


def write_file(path, seed, size, make):
    temporary = path.with_name(path.name + ".part")
    with open(temporary, "wb") as out:
        for block, at in enumerate(range(0, size, BLOCK)):
            out.write(make(seed * 100003 + block, min(BLOCK, size - at)))
    os.replace(temporary, path)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("folder")
    parser.add_argument("files", type=int)
    parser.add_argument("size", type=int)
    parser.add_argument("--random", action="store_true")
    parser.add_argument("--prefix", default="log")
    args = parser.parse_args()
    folder = Path(args.folder)
    folder.mkdir(parents=True, exist_ok=True)
    make = random_bytes if args.random else log_text
    for i in range(args.files):
        path = folder / f"{args.prefix}_{i:05d}.{'bin' if args.random else 'txt'}"
        if not path.exists() or path.stat().st_size != args.size:
            write_file(path, i, args.size, make)


if __name__ == "__main__":
    main()
