"""Runs Python test modules for CTest: exit 0 when every test passed, 77 when none failed but some were
skipped (CTest shows the module as skipped, and the skips are named here), 1 on any failure.

    run_unittest.py MODULE...              the modules' tests
    run_unittest.py discover FOLDER GLOB   the tests of the files in FOLDER matching GLOB"""

import sys
import unittest

SKIPPED = 77


def main(arguments):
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
