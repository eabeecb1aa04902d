"""Runs Python test modules for CTest: exit 0 when every test passed, 77 when none failed but some were
skipped (CTest shows the module as skipped, and the skips are named here), 1 on any failure.

    run_unittest.py MODULE...              the modules' tests, found in the current folder
    run_unittest.py discover FOLDER GLOB   the tests of the files in FOLDER matching GLOB

Either way the helpers the tests of several folders share (support/) can be imported."""

import os
import sys
import unittest
from pathlib import Path

SKIPPED = 77


def main(arguments):
    sys.path[:0] = [os.getcwd(), str(Path(__file__).resolve().parent / "support")]
    loader = unittest.defaultTestLoader
    if arguments[0] == "discover":
        suite = loader.discover(arguments[1], pattern=arguments[2])
    else:
        suite = loader.loadTestsFromNames(arguments)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    if not result.wasSuccessful():
        return 1
    for test, reason in result.skipped:
        print(f"SKIPPED {test.id()}: {reason}")
    return SKIPPED if result.skipped else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
