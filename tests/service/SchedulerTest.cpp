#include "DataU.h"
#include "MFServiceU.h"
#include "ServiceTestSupport.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <memory>
#include <thread>

using namespace Kelvara;
using namespace KelvaraTest;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

struct JobCall {
    std::string Description;
    std::string Minute;      // LastMinute when the job ran
    std::string ClockMinute; // the clock's minute when the job ran
    std::string LibraryName; // Setting as reloaded for that check
    bool operator==(const JobCall&) const = default;
};

std::ostream& operator<<(std::ostream& Out, const JobCall& Call) {
    return Out << "{" << Call.Description << " " << Call.Minute << " " << Call.ClockMinute << " " << Call.LibraryName
               << "}";
}

// The scheduler with the real timer, the real files and a job that only records its calls.
class SchedulerTest : public SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        Clock.Set(2024, 3, 5, 10, 0, 30); // a Tuesday
    }
    void TearDown() override {
        Service.reset();
        SandboxTest::TearDown();
    }

    void AddBase(int Index, const std::string& Description, std::vector<std::string> Times, bool Active = true,
                 bool Today = true) {
        TFirebirdBase Base;
        Base.FileName = (Sandbox() / "Kelvara.bse").string();
        Base.Index = Index;
        Base.Active = Active;
        Base.Description = Description;
        Base.DBFile = "/var/lib/firebird/" + Description + ".fdb";
        Base.ArcDir = Sandbox().string();
        Base.ArcFileCount = 3;
        Base.Tue = Today;
        Base.Mon = Base.Wed = true;
        Base.BackupTimes = std::move(Times);
        Base.Save();
    }

    void SetLibrary(const std::string& Name) {
        TSetting Settings(false, (Sandbox() / "Kelvara.srv").string());
        Settings.LibraryName = Name;
        Settings.Save();
    }

    void Start() {
        Service = std::make_unique<TKelvara>(Sandbox().string(), [this](TServiceThread& Thread, TFirebirdBase& Base) {
            {
                std::lock_guard<std::mutex> Guard(Mutex);
                Calls.push_back({Base.Description, Thread.LastMinute, FormatMinute(Clock.Now()),
                                 Kelvara::Setting ? Kelvara::Setting->LibraryName : "?"});
                Events.push_back("start " + Base.Description);
            }
            Changed.notify_all();
            if (During)
                During(Thread, Base);
            {
                std::lock_guard<std::mutex> Guard(Mutex);
                Events.push_back("end " + Base.Description);
            }
        });
        bool Started = false;
        Service->ServiceStart(Started);
        ASSERT_TRUE(Started);
    }

    void Stop() {
        bool Stopped = false;
        Service->ServiceStop(Stopped);
        EXPECT_TRUE(Stopped);
    }

    // Moves the clock and lets the waiting scheduler look at it.
    void MoveTo(int Hour, int Minute, int Second = 0) {
        Clock.SetTime(Hour, Minute, Second);
        Service->SchedulerThread->Wake();
    }

    std::size_t Sleeps() const { return Service->SchedulerThread->Timer().Sleeps(); }

    bool WaitForCalls(std::size_t Count) {
        std::unique_lock<std::mutex> Lock(Mutex);
        return Changed.wait_for(Lock, 20s, [&] { return Calls.size() >= Count; });
    }

    std::vector<JobCall> TakeCalls() {
        std::lock_guard<std::mutex> Guard(Mutex);
        return Calls;
    }

    std::string Log() const { return ReadFile(Sandbox() / "Kelvara.log"); }

    FakeClock Clock;
    std::mutex Mutex;
    std::condition_variable Changed;
    std::vector<JobCall> Calls;
    std::vector<std::string> Events;
    std::function<void(TServiceThread&, TFirebirdBase&)> During;
    std::unique_ptr<TKelvara> Service;
};

} // namespace

TEST_F(SchedulerTest, DatabaseDueInTheStartMinuteIsArchivedAtOnce) {
    Clock.SetTime(10, 0, 59);
    AddBase(0, "now", {"09:59", "10:00"});
    AddBase(1, "next", {"10:01"});
    Start();
    ASSERT_TRUE(WaitForCalls(1));
    MoveTo(10, 1);
    ASSERT_TRUE(WaitForCalls(2));
    Stop();
    const std::vector<JobCall> Expected = {{"now", "10:00", "10:00", "libfbclient.so.2"},
                                           {"next", "10:01", "10:01", "libfbclient.so.2"}};
    EXPECT_EQ(TakeCalls(), Expected);
    EXPECT_NE(Log().find("> Служба автоархивации запущена.\n"), std::string::npos);
}

TEST_F(SchedulerTest, RecordsDueInOneMinuteRunOneAfterAnotherInSectionOrder) {
    // Saved out of order: the list follows the section numbers, not their place in the file.
    AddBase(2, "third", {"10:01"});
    AddBase(0, "first", {"10:01", "11:00"});
    AddBase(1, "second", {"10:01"});
    AddBase(3, "inactive", {"10:01"}, false);
    AddBase(4, "not today", {"10:01"}, true, false);
    AddBase(5, "other time", {"10:02"});
    AddBase(6, "last", {"09:00", "10:02", "10:01"});
    During = [](TServiceThread&, TFirebirdBase&) { std::this_thread::sleep_for(20ms); };
    Start();
    MoveTo(10, 1);
    ASSERT_TRUE(WaitForCalls(4));
    Stop();
    std::vector<std::string> Order;
    for (const auto& Call : TakeCalls())
        Order.push_back(Call.Description + " " + Call.Minute);
    EXPECT_EQ(Order, (std::vector<std::string>{"first 10:01", "second 10:01", "third 10:01", "last 10:01"}));
    EXPECT_EQ(Events, (std::vector<std::string>{"start first", "end first", "start second", "end second", "start third",
                                                "end third", "start last", "end last"}));
}

TEST_F(SchedulerTest, MinutesPassingDuringALongCheckAreNotExamined) {
    Clock.SetTime(3, 0, 0);
    AddBase(0, "long", {"03:00"});
    AddBase(1, "same minute", {"03:00"});
    AddBase(2, "skipped", {"03:02"});
    AddBase(3, "end of job", {"03:05"});
    AddBase(4, "after", {"03:06"});
    During = [this](TServiceThread&, TFirebirdBase& Base) {
        if (Base.Description == "long")
            Clock.SetTime(3, 5, 10);
    };
    Start();
    ASSERT_TRUE(WaitForCalls(3));
    MoveTo(3, 6);
    ASSERT_TRUE(WaitForCalls(4));
    Stop();
    const std::string Lib = "libfbclient.so.2";
    const std::vector<JobCall> Expected = {{"long", "03:00", "03:00", Lib},
                                           {"same minute", "03:00", "03:05", Lib},
                                           {"end of job", "03:05", "03:05", Lib},
                                           {"after", "03:06", "03:06", Lib}};
    EXPECT_EQ(TakeCalls(), Expected);
}

TEST_F(SchedulerTest, StopDuringACheckWaitsForItsJobsThenWritesTheStopLine) {
    AddBase(0, "A", {"10:00"});
    AddBase(1, "B", {"10:00"});
    std::promise<void> Release;
    std::shared_future<void> Released = Release.get_future().share();
    During = [Released](TServiceThread& Thread, TFirebirdBase& Base) {
        if (Base.Description == "A")
            Released.wait();
        Thread.AddToJournal("job " + Base.Description, false);
    };
    Start();
    ASSERT_TRUE(WaitForCalls(1));
    auto Stopping = std::async(std::launch::async, [this] { Stop(); });
    EXPECT_EQ(Stopping.wait_for(300ms), std::future_status::timeout) << "the stop did not wait for the job";
    Release.set_value();
    ASSERT_EQ(Stopping.wait_for(20s), std::future_status::ready);
    Stopping.get();
    // The rest of the check ran after the stop request; nothing ran after it.
    ASSERT_EQ(TakeCalls().size(), 2u);
    const std::string Text = Log();
    const auto Begin = Text.find("> Служба автоархивации запущена.\n");
    const auto JobA = Text.find("> job A\n");
    const auto JobB = Text.find("> job B\n");
    const auto End = Text.find("> Служба автоархивации остановлена.\n");
    ASSERT_NE(End, std::string::npos);
    EXPECT_LT(Begin, JobA);
    EXPECT_LT(JobA, JobB);
    EXPECT_LT(JobB, End);
    EXPECT_EQ(End + std::string("> Служба автоархивации остановлена.\n").size(), Text.size());
}

TEST_F(SchedulerTest, StopWhileWaitingDoesNotWaitForTheMinute) {
    Clock.SetTime(10, 0, 0); // the next minute is a whole minute away
    Start();
    // The start minute is checked and the scheduler sleeps: only the stop request can end this sleep in time.
    ASSERT_TRUE(WaitFor([this] { return Sleeps() >= 1; }));
    auto Stopping = std::async(std::launch::async, [this] { Stop(); });
    ASSERT_EQ(Stopping.wait_for(20s), std::future_status::ready) << "the stop request did not end the wait";
    EXPECT_NE(Log().find("> Служба автоархивации остановлена.\n"), std::string::npos);
}

TEST_F(SchedulerTest, FilesAreReadAgainBeforeEveryCheck) {
    // Missing database file and unreadable settings: nothing is due, the scheduler goes on. They are made so
    // while "two" runs, and the clock moves on with them, so that the check of 10:02 comes next and sees them.
    constexpr std::size_t NotYet = static_cast<std::size_t>(-1);
    // Shared: the job may outlive this block when an assertion ends the test early.
    const auto SleepsDuringTwo = std::make_shared<std::atomic<std::size_t>>(NotYet);
    During = [this, SleepsDuringTwo](TServiceThread& Thread, TFirebirdBase& Base) {
        if (Base.Description != "two")
            return;
        fs::remove(Sandbox() / "Kelvara.bse");
        fs::remove(Sandbox() / "Kelvara.srv");
        fs::create_directory(Sandbox() / "Kelvara.srv");
        *SleepsDuringTwo = Thread.Timer().Sleeps();
        Clock.SetTime(10, 2);
    };
    SetLibrary("libone.so");
    AddBase(0, "one", {"10:00"});
    Start();
    ASSERT_TRUE(WaitForCalls(1));

    fs::remove(Sandbox() / "Kelvara.bse");
    SetLibrary("libtwo.so");
    AddBase(0, "two", {"10:01"});
    MoveTo(10, 1);
    ASSERT_TRUE(WaitForCalls(2));
    // The first sleep after "two" comes after the check of 10:02.
    ASSERT_TRUE(WaitFor([&] { return *SleepsDuringTwo != NotYet && Sleeps() > *SleepsDuringTwo; }));

    AddBase(0, "three", {"10:03"});
    MoveTo(10, 3);
    ASSERT_TRUE(WaitForCalls(3));
    Stop();

    const std::vector<JobCall> Expected = {{"one", "10:00", "10:00", "libone.so"},
                                           {"two", "10:01", "10:01", "libtwo.so"},
                                           {"three", "10:03", "10:03", "libfbclient.so.2"}};
    EXPECT_EQ(TakeCalls(), Expected);
}

TEST_F(SchedulerTest, ClockSetBackRepeatsAMinute) {
    AddBase(0, "ten", {"10:00"});
    AddBase(1, "barrier", {"10:01"});
    Start();
    ASSERT_TRUE(WaitForCalls(1));
    MoveTo(10, 1);
    ASSERT_TRUE(WaitForCalls(2));
    MoveTo(10, 0, 5);
    ASSERT_TRUE(WaitForCalls(3));
    Stop();
    const auto Got = TakeCalls();
    EXPECT_EQ(Got[2].Description, "ten");
    EXPECT_EQ(Got[2].Minute, "10:00");
}

TEST_F(SchedulerTest, WithoutATestJobTheServiceRunsBackupBase) {
    AddBase(0, "Склад \"Север\"", {"10:00"});
    // Without a job of the test's own the service runs BackupBase, whose first line announces the run (the
    // database does not exist, so the run ends with its error lines, which other tests examine).
    auto Real = std::make_unique<TKelvara>(Sandbox().string());
    bool Started = false;
    Real->ServiceStart(Started);
    ASSERT_TRUE(Started);
    EXPECT_TRUE(WaitFor([&] { return Log().find("началась") != std::string::npos; })) << Log();
    const std::string Text = Log();
    bool Stopped = false;
    Real->ServiceStop(Stopped);
    EXPECT_TRUE(Stopped);
    EXPECT_NE(Text.find("05.03.2024 10:00:30 > Архивация \"Склад \"Север\"\" началась...\n"), std::string::npos)
        << Text;
}

TEST(MinuteTimer, SleepEndsAtItsDeadlineOrOnWake) {
    TMinuteTimer Timer;
    auto Begin = std::chrono::steady_clock::now();
    Timer.Sleep(50ms);
    EXPECT_GE(std::chrono::steady_clock::now() - Begin, 45ms);

    // A wake before the sleep is not lost.
    Timer.Wake();
    Begin = std::chrono::steady_clock::now();
    Timer.Sleep(60s);
    EXPECT_LT(std::chrono::steady_clock::now() - Begin, 20s);

    std::thread Waker([&] {
        std::this_thread::sleep_for(50ms);
        Timer.Wake();
    });
    Begin = std::chrono::steady_clock::now();
    Timer.Sleep(60s);
    EXPECT_LT(std::chrono::steady_clock::now() - Begin, 20s);
    Waker.join();
    EXPECT_EQ(Timer.Sleeps(), 3u);
}
