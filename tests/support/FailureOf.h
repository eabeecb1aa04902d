#pragma once

#include "failure/Failure.h"

#include <string>

// The description of the Failure that `action` raises, or "" when it raises none.
template <typename Action> std::string FailureOf(Action&& action)
{
    try {
        action();
    } catch (const Failure& failure) {
        return failure.what();
    }
    return "";
}
