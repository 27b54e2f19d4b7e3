/*
 * Tests the service journal, which is kept both as the TServiceThread's Journal deque and as the
 * file Kelvara.log in the directory the thread is given. Constructing the thread reads the
 * existing file, appends the start line and saves, and destroying it appends the stop line.
 * AddToJournal cleans the message, stamps it with the fake clock, trims the oldest lines to
 * JournalLimit and rewrites the whole file only when asked to save.
 */
#include "MFServiceU.h"
#include "ServiceTestSupport.h"

#include <filesystem>
#include <numeric>

using namespace Kelvara;
using namespace KelvaraTest;
namespace fs = std::filesystem;

namespace {

// The start and stop messages that the thread's constructor and destructor append, compared here
// without their stamps.
const std::string StartLine = "Служба автоархивации запущена.";
const std::string StopLine = "Служба автоархивации остановлена.";

class JournalTest : public SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        // A fixed clock makes every stamp the same predictable text, so whole lines and whole
        // files can be compared.
        Clock.Set(2024, 3, 5, 7, 8, 9);
    }
    fs::path LogPath() const { return Sandbox() / "Kelvara.log"; }
    std::string Log() const { return ReadFile(LogPath()); }

    // The byte size the lines take in the file, one LF each; for example, two lines of 3 and 5
    // bytes give 10.
    static std::size_t Bytes(const std::deque<std::string>& Lines) {
        return std::accumulate(Lines.begin(), Lines.end(), std::size_t{0},
                               [](std::size_t Sum, const std::string& Line) { return Sum + Line.size() + 1; });
    }

    FakeClock Clock;
};

// Lines of exactly Size bytes with their LF, Cyrillic so that bytes and characters differ.
std::string OldLines(int Count, std::size_t Size, const std::string& Ending = "\n") {
    std::string Text;
    for (int I = 0; I < Count; ++I) {
        std::string Line = "01.01.2020 00:00:00 > " + std::to_string(100000 + I) + " ";
        // Two-byte letters are added while they fit, and x fills an odd byte that is left; for
        // Size 100 that is 29 + 35 × 2 = 99 bytes, and the LF makes 100.
        while (Line.size() + 2 <= Size - 1)
            Line += "ж";
        while (Line.size() < Size - 1)
            Line += "x";
        Text += Line + Ending;
    }
    return Text;
}

} // namespace

TEST_F(JournalTest, StartAndStopLinesWithTimestampAndLf) {
    {
        TServiceThread Thread(Sandbox().string());
        EXPECT_EQ(Log(), "05.03.2024 07:08:09 > " + StartLine + "\n");
        // The clock moves before the thread is destroyed, so the stop line gets the later stamp.
        Clock.Set(2024, 12, 31, 23, 59, 58);
    }
    EXPECT_EQ(Log(), "05.03.2024 07:08:09 > " + StartLine + "\n31.12.2024 23:59:58 > " + StopLine + "\n");
}

TEST_F(JournalTest, MessagesAreCleanedAndBlankOnesDropped) {
    // Control bytes such as CR, LF, tab and ESC are removed, DEL is kept, and spaces are then
    // trimmed; a message that ends up empty adds no line.
    const struct {
        std::string Message;
        std::string Stored; // empty: no line
    } Cases[] = {
        {"first line\r\nsecond line", "first linesecond line"},
        {"\t  padded\x01 text  \x1f", "padded text"},
        {"кириллица\nв две строки", "кириллицав две строки"},
        {"   ", ""},
        {"\r\n\t \x7f", "\x7f"},
        {" \r\n\t \x1b ", ""},
        {"", ""},
    };
    TServiceThread Thread(Sandbox().string());
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Message);
        const auto Before = Thread.Journal;
        Thread.AddToJournal(Case.Message, false);
        if (Case.Stored.empty()) {
            EXPECT_EQ(Thread.Journal, Before);
        } else {
            ASSERT_EQ(Thread.Journal.size(), Before.size() + 1);
            EXPECT_EQ(Thread.Journal.back(), "05.03.2024 07:08:09 > " + Case.Stored);
        }
    }
}

TEST_F(JournalTest, LinesReachTheFileOnlyWhenSaved) {
    TServiceThread Thread(Sandbox().string());
    Thread.AddToJournal("not yet", false);
    EXPECT_EQ(Log().find("not yet"), std::string::npos);
    Thread.AddToJournal("now", true);
    // The unsaved line reaches the file with the next save, before the saved one.
    EXPECT_NE(Log().find("> not yet\n05.03.2024 07:08:09 > now\n"), std::string::npos);
}

TEST_F(JournalTest, FileOverTheBoundIsTrimmedAtTheFirstAppend) {
    // 400 lines of 100 bytes: 40000 bytes. The newest 327 (32700 bytes) fit under 32768, 328 do not.
    const std::string Old = OldLines(400, 100);
    WriteFile(LogPath(), Old);
    TServiceThread Thread(Sandbox().string());
    // That is 327 old lines plus the start line; the bound is measured without the newest line, as
    // the next check shows.
    ASSERT_EQ(Thread.Journal.size(), 328u);
    EXPECT_EQ(Thread.Journal.front().substr(22, 6), std::to_string(100000 + 400 - 327));
    EXPECT_EQ(Bytes(Thread.Journal) - Thread.Journal.back().size() - 1, 32700u);
    EXPECT_EQ(Log(), Old.substr(Old.size() - 32700) + "05.03.2024 07:08:09 > " + StartLine + "\n");
}

TEST_F(JournalTest, BoundKeepsTheJournalSmallWhileAppending) {
    TServiceThread Thread(Sandbox().string());
    for (int I = 0; I < 2000; ++I) {
        Thread.AddToJournal("сообщение номер " + std::to_string(I), false);
        // At most the bound plus the newest line.
        ASSERT_LE(Bytes(Thread.Journal) - Thread.Journal.back().size() - 1, JournalLimit);
    }
    EXPECT_EQ(Thread.Journal.back(), "05.03.2024 07:08:09 > сообщение номер 1999");
    // Trimming stops as soon as the older lines fit, so the journal stays close to the bound.
    EXPECT_GT(Bytes(Thread.Journal), JournalLimit - 100);
}

TEST_F(JournalTest, OverlongLineIsDroppedAtTheNextAppend) {
    TServiceThread Thread(Sandbox().string());
    Thread.AddToJournal(std::string(40000, 'L'), false);
    // The overlong line is kept at first because the bound never counts the newest line.
    ASSERT_EQ(Thread.Journal.size(), 2u);
    Thread.AddToJournal("after", true);
    // Trimming from the front must drop the overlong line, and with it the start line in front of
    // it; the file is rewritten from the deque, so the saved start line goes too.
    ASSERT_EQ(Thread.Journal.size(), 1u);
    EXPECT_EQ(Log(), "05.03.2024 07:08:09 > after\n");
}

TEST_F(JournalTest, ReadsCrLfAndLfAndWritesLf) {
    WriteFile(LogPath(), "one\r\ntwo\n\r\nthree");
    TServiceThread Thread(Sandbox().string());
    // An empty line is kept, and a last line without an LF is still read as a line.
    const std::deque<std::string> Expected = {"one", "two", "", "three", "05.03.2024 07:08:09 > " + StartLine};
    EXPECT_EQ(Thread.Journal, Expected);
    EXPECT_EQ(Log(), "one\ntwo\n\nthree\n05.03.2024 07:08:09 > " + StartLine + "\n");
}

TEST_F(JournalTest, HugeFileAtStartKeepsTheSameNewestLines) {
    // Over a megabyte: only the tail is read, and the lines kept are those a whole read would keep.
    const std::string Old = OldLines(30000, 50, "\r\n");
    WriteFile(LogPath(), Old);
    TServiceThread Thread(Sandbox().string());
    // CR is dropped on reading: 50 bytes a line with LF, 655 lines fit into 32768.
    ASSERT_EQ(Thread.Journal.size(), 656u);
    EXPECT_EQ(Thread.Journal.front().substr(22, 6), std::to_string(100000 + 30000 - 655));
    // Index 654 is the newest old line; 655 is the start line.
    EXPECT_EQ(Thread.Journal[654].substr(22, 6), std::to_string(100000 + 29999));
}

TEST_F(JournalTest, FailedSaveKeepsLinesForTheNextSave) {
    // A directory in the journal's place: it can be neither read nor replaced.
    fs::create_directory(LogPath());
    {
        TServiceThread Thread(Sandbox().string());
        // The start line stays in memory although its save failed.
        EXPECT_EQ(Thread.Journal.size(), 1u);
        Thread.AddToJournal("waiting in memory", true);
        EXPECT_TRUE(fs::is_directory(LogPath()));
        fs::remove(LogPath());
        Thread.AddToJournal("saved", true);
    }
    EXPECT_EQ(Log(), "05.03.2024 07:08:09 > " + StartLine + "\n05.03.2024 07:08:09 > waiting in memory\n" +
                         "05.03.2024 07:08:09 > saved\n05.03.2024 07:08:09 > " + StopLine + "\n");
    // Neither the failed saves nor the good ones leave temporary files behind.
    int Files = 0;
    for ([[maybe_unused]] const auto& Entry : fs::directory_iterator(Sandbox()))
        ++Files;
    EXPECT_EQ(Files, 1);
}

TEST_F(JournalTest, MissingJournalStartsEmpty) {
    TServiceThread Thread((Sandbox() / "no-such-dir").string());
    EXPECT_EQ(Thread.Journal.size(), 1u);
    // The failed save does not create the missing directory.
    EXPECT_FALSE(fs::exists(Sandbox() / "no-such-dir"));
}

TEST(CleanJournalMessageTest, RemovesControlsBeforeTrimming) {
    // With the controls removed, the spaces next to them become outer spaces and are trimmed: "
    // \x02 a\tb \x03 " becomes "  ab  " and then "ab".
    EXPECT_EQ(CleanJournalMessage(" \x02 a\tb \x03 "), "ab");
    // An embedded NUL counts as a control.
    EXPECT_EQ(CleanJournalMessage(std::string("x\0y", 3)), "xy");
}
