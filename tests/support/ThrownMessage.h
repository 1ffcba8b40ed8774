// The message of the heap Exception* a piece of test code throws, for comparing with the text expected.
#pragma once

#include <string>

#include "core/Exception.h"

namespace zaftest {

// Runs body and returns the message of the Exception* it throws (owning and freeing it), or "" when
// nothing is thrown, so that a success reads EXPECT_EQ(thrownMessage(...), "").
template <class Body>
std::string thrownMessage(Body body) {
    try {
        body();
    } catch (Exception* raw) {
        ExceptionGuard e(raw);
        return e->getMessage();
    }
    return "";
}

}  // namespace zaftest
