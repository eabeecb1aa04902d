#pragma once

// A seam for the tests that kill a run or change its files at a moment of their choosing, built only
// into test builds (ORVANDEL_TEST_SEAMS, set when BUILD_TESTING is on): the program and its packages
// made for release have no such pause. It reaches the disk through plain files, since Wine and Linux
// share nothing else a test can wait on.
namespace os {

#ifdef ORVANDEL_TEST_SEAMS
// With ORVANDEL_PAUSE_STEP=`point` and ORVANDEL_PAUSE_DIR=<folder> in the environment: creates
// <folder>/paused and waits until <folder>/resume exists; with ORVANDEL_PAUSE_COUNT=<n> as well,
// only the n-th time the run comes to `point`. Anything else: returns at once.
void PauseAt(const char* point);
#else
inline void PauseAt(const char*) {}
#endif

}  // namespace os
