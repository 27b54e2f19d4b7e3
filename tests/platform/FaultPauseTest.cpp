// The pause points of the fault runs: only KELVARA_TEST_PAUSE naming a step makes it pause, and only for a sane time.

#include "FaultPause.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(FaultPause, OnlyTheNamedStepPauses) {
    struct Case {
        const char* Value; // nullptr: the variable is not set
        long Backup;
    };
    const Case Cases[] = {
        {nullptr, 0},
        {"", 0},
        {"backup:1500", 1500},
        {"zip:3,backup:15", 15},
        {"retention:500", 0},
        {"backups:5", 0},
        {"backup:", 0},
        {"backup:x1", 0},
        {"backup:-5", 0},
        {"backup:99999", 0},
        {"backup:60000", 60000},
        {"zip:7,,backup:9", 9},
    };
    for (const auto& C : Cases) {
        if (C.Value)
            ::setenv("KELVARA_TEST_PAUSE", C.Value, 1);
        else
            ::unsetenv("KELVARA_TEST_PAUSE");
        EXPECT_EQ(Kelvara::FaultPauseOf("backup").count(), C.Backup) << (C.Value ? C.Value : "(unset)");
    }
    ::unsetenv("KELVARA_TEST_PAUSE");
}

} // namespace
