// A test that cannot run on this machine (a tool, a library or a permission it needs is missing)
// says why. Elsewhere it is skipped; in CI (CI=true), where every check must run, it fails, so that
// a machine that lacks something never passes a run by skipping what it could not check.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace test {

inline bool in_ci() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string(ci) == "true";
}

}  // namespace test

// Ends the test, as GTEST_SKIP() does, with `why`: skipped, or failed in CI.
#define TEST_CANNOT_RUN(why)   \
    do {                       \
        if (::test::in_ci()) { \
            FAIL() << (why);   \
        }                      \
        GTEST_SKIP() << (why); \
    } while (0)
