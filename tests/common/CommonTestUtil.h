#pragma once

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace KelvaraTest {

// Expects Saved.Save() to fail with exactly "Unable to write to File": the path, and nothing of what was being
// written (a password above all).
template <class TSaved> void ExpectSaveFails(TSaved& Saved, const std::string& File) {
    try {
        Saved.Save();
        ADD_FAILURE() << "Save did not fail";
    } catch (const std::runtime_error& Error) {
        EXPECT_EQ(std::string(Error.what()), "Unable to write to " + File);
    }
}

} // namespace KelvaraTest
