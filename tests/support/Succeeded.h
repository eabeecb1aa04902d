#pragma once

#include "os/Error.h"

#include <gtest/gtest.h>

// Whether a call to the system went well; where it did not, the failure names the call and the
// system's words: EXPECT_TRUE(Succeeded(os::Sync(file))).
inline testing::AssertionResult Succeeded(const os::Error& err)
{
    if (!err)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << err;
}
