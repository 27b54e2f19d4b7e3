// How a restore's output lines are told apart: the server's lines as it writes them with and without its message
// file, and the verdict on whole outputs as recorded from Firebird 3.0.11.
#include "GbakOutput.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Kelvara;

namespace {

// What the server writes for message Number when it cannot read its message file; Text empty: the prefix too.
std::string Unformatted(int Number, const std::string& Reason = "message system code -8") {
    return "can't format message 12:169 -- " + Reason + "can't format message 12:" + std::to_string(Number) + " -- " +
           Reason;
}

// A whole restore's output, in the form the server writes when it can read its message file.
const std::vector<std::string> WholeRestore = {
    "gbak:opened file /arc/shop.fbk",
    "gbak:transportable backup -- data in XDR format",
    "gbak:\t\tbackup file is compressed",
    "gbak:backup version is 10",
    "gbak:created database /db/shop.fdb.0123456789abcdef.restoring, page_size 4096 bytes",
    "gbak:started transaction",
    "gbak:restoring domain RDB$1",
    "gbak:committing metadata",
    "gbak:restoring table T",
    "gbak:    restoring column ID",
    "gbak:committing metadata",
    "gbak:restoring data for table T",
    "gbak:   20000 records restored",
    "gbak:    restoring index RDB$PRIMARY1",
    "gbak:    restoring privilege for user SYSDBA",
    "gbak:creating indexes",
    "gbak:committing metadata",
    "gbak:    activating and creating deferred index RDB$PRIMARY1",
    "gbak:fixing views dbkey length",
    "gbak:updating ownership of packages, procedures and tables",
    "gbak:adding missing privileges",
    "gbak:adjusting system generators",
    "gbak:finishing, closing, and going home",
    "gbak:adjusting the ONLINE and FORCED WRITES flags",
};

struct TVerdict {
    bool ReadToEnd;
    bool LeftOffline;
    std::vector<std::string> Logged; // the lines that are no verbose progress
};

TVerdict Judge(const std::vector<std::string>& Output) {
    TRestoreOutcome Outcome;
    TVerdict Verdict{};
    for (const std::string& Line : Output)
        if (!Outcome.Take(Line))
            Verdict.Logged.push_back(Line);
    Verdict.ReadToEnd = Outcome.ReadToEnd();
    Verdict.LeftOffline = Outcome.LeftOffline();
    return Verdict;
}

} // namespace

TEST(GbakOutput, MessageNumbersInEveryFormTheServerWrites) {
    struct TCase {
        std::string Line;
        int Number;
    };
    const TCase Cases[] = {
        {"gbak:finishing, closing, and going home", GbakFinishing},
        {"gbak:adjusting the ONLINE and FORCED WRITES flags", GbakOnlineFlags},
        {"gbak:Database is not online due to failure to activate one or more indices.", GbakNotOnline},
        {"gbak:Run gfix -online to bring database online without active indices.", GbakRunGfixOnline},
        {"gbak:restoring data for table T", 124},
        {"gbak:   1 records restored", 107},
        {"gbak:    restoring type X for column Y", 128},
        {"gbak:\t\tbackup file is compressed", 61},
        // Texts without inserted values win over look-alikes with them.
        {"gbak:creating indexes", 76},
        {"gbak:creating index X", 71},
        {"gbak:committing metadata", 68},
        {"gbak:committing metadata for table T", 170},
        // Unformatted, with each of the reasons the server gives.
        {Unformatted(GbakFinishing), GbakFinishing},
        {Unformatted(GbakOnlineFlags, "message text not found"), GbakOnlineFlags},
        {Unformatted(GbakNotOnline, "message file /usr/lib/firebird/firebird.msg not found"), GbakNotOnline},
        {Unformatted(124), 124},
        // Half formatted: the prefix or the message.
        {"gbak:can't format message 12:88 -- message system code -6", GbakFinishing},
        {"can't format message 12:169 -- message system code -6finishing, closing, and going home", GbakFinishing},
        {"can't format message 12:169 -- message text not found    restoring column ID", 115},
        // Warnings, errors and the rest: 0, and only the closing lines count as closing lines.
        {"gbak:page size specified (2048 bytes) rounded up to 4096 bytes", 0},
        {"gbak:cannot commit index T_F", 0},
        {"gbak: ERROR:arithmetic exception, numeric overflow, or string truncation", 0},
        {"can't format message 12:256 -- message system code -8arithmetic exception", 0},
        {Unformatted(169), 0}, // the prefix alone
        {"gbak:finishing, closing, and going home now", 0},
        {"finishing, closing, and going home", 0},
        {"can't format message 13:88 -- message text not found", 0},
        {"can't format message 12:169 -- message text not foundcan't format message 12: -- x", 0},
        {"", 0},
        {"gbak:", 0},
    };
    for (const TCase& Case : Cases)
        EXPECT_EQ(GbakMessageNumber(Case.Line), Case.Number) << Case.Line;

    EXPECT_TRUE(IsRestoreProgressMessage(GbakFinishing));
    EXPECT_TRUE(IsRestoreProgressMessage(GbakOnlineFlags));
    EXPECT_TRUE(IsRestoreProgressMessage(124));
    EXPECT_FALSE(IsRestoreProgressMessage(GbakNotOnline));
    EXPECT_FALSE(IsRestoreProgressMessage(103)); // page size rounded up
    EXPECT_FALSE(IsRestoreProgressMessage(0));
}

TEST(GbakOutput, OnlyAWholeRestoreIsReadToTheEnd) {
    const TVerdict Whole = Judge(WholeRestore);
    EXPECT_TRUE(Whole.ReadToEnd);
    EXPECT_FALSE(Whole.LeftOffline);
    EXPECT_TRUE(Whole.Logged.empty()) << Whole.Logged.front();

    // A backup cut short: the output stops at the table whose data was being read, without an error.
    const std::vector<std::string> Cut(WholeRestore.begin(), WholeRestore.begin() + 12);
    EXPECT_FALSE(Judge(Cut).ReadToEnd);
    // Only the first of the closing lines, or the two in the wrong order: not the end either.
    EXPECT_FALSE(Judge(std::vector<std::string>(WholeRestore.begin(), WholeRestore.end() - 1)).ReadToEnd);
    EXPECT_FALSE(Judge({WholeRestore.back(), WholeRestore[WholeRestore.size() - 2]}).ReadToEnd);

    // The same restore from a server that cannot read its message file, with a warning that stays in the log.
    std::vector<std::string> Numbers = {Unformatted(100), Unformatted(103), Unformatted(124), Unformatted(107)};
    EXPECT_FALSE(Judge(Numbers).ReadToEnd);
    EXPECT_EQ(Judge(Numbers).Logged, std::vector<std::string>{Unformatted(103)});
    Numbers.push_back(Unformatted(GbakFinishing, "message text not found"));
    Numbers.push_back(Unformatted(GbakOnlineFlags));
    EXPECT_TRUE(Judge(Numbers).ReadToEnd);
}

TEST(GbakOutput, AnIndexThatFailsToActivateLeavesTheDatabaseOffline) {
    std::vector<std::string> Output(WholeRestore.begin(), WholeRestore.end() - 6);
    const std::vector<std::string> Failure = {
        "gbak:cannot commit index T_F",
        "gbak: ERROR:arithmetic exception, numeric overflow, or string truncation",
        "gbak: ERROR:    Integer divide by zero.  The code attempted to divide an integer value by an integer divisor "
        "of zero.",
    };
    Output.insert(Output.end(), Failure.begin(), Failure.end());
    Output.insert(Output.end(), WholeRestore.end() - 6, WholeRestore.end());
    Output.push_back("gbak:Database is not online due to failure to activate one or more indices.");
    Output.push_back("gbak:Run gfix -online to bring database online without active indices.");

    const TVerdict Verdict = Judge(Output);
    EXPECT_TRUE(Verdict.ReadToEnd);
    EXPECT_TRUE(Verdict.LeftOffline);
    std::vector<std::string> Logged = Failure;
    Logged.push_back(Output[Output.size() - 2]);
    Logged.push_back(Output.back());
    EXPECT_EQ(Verdict.Logged, Logged);

    Output[Output.size() - 2] = Unformatted(GbakNotOnline);
    EXPECT_TRUE(Judge(Output).LeftOffline);
}
