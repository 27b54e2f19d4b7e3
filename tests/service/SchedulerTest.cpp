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
        AddBaseOn(Index, Description, std::move(Times), Today ? "Mon Tue Wed" : "Mon Wed", Active);
    }

    // Days names the weekdays of the timetable ("Sun", "Mon", ...).
    void AddBaseOn(int Index, const std::string& Description, std::vector<std::string> Times, const std::string& Days,
                   bool Active = true) {
        TFirebirdBase Base;
        Base.FileName = (Sandbox() / "Kelvara.bse").string();
        Base.Index = Index;
        Base.Active = Active;
        Base.Description = Description;
        Base.DBFile = "/var/lib/firebird/" + Description + ".fdb";
        Base.ArcDir = Sandbox().string();
        Base.ArcFileCount = 3;
        const auto On = [&](const char* Day) { return Days.find(Day) != std::string::npos; };
        Base.Sun = On("Sun");
        Base.Mon = On("Mon");
        Base.Tue = On("Tue");
        Base.Wed = On("Wed");
        Base.Thu = On("Thu");
        Base.Fri = On("Fri");
        Base.Sat = On("Sat");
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

    // Moves the clock on minute by minute, each time until the scheduler has checked and gone to sleep again.
    void StepMinutes(int Count) {
        for (int I = 0; I < Count; ++I) {
            const std::size_t Before = Sleeps();
            Clock.Advance(1min);
            Service->SchedulerThread->Wake();
            ASSERT_TRUE(WaitFor([&] { return Sleeps() > Before; }));
        }
    }

    // The descriptions of the jobs run so far, each with LastMinute of its check.
    std::vector<std::string> Runs() {
        std::vector<std::string> Out;
        for (const auto& Call : TakeCalls())
            Out.push_back(Call.Description + " " + Call.Minute);
        return Out;
    }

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

// Due times that pass while a long check runs are examined right after it: every database due in one of
// them is archived once, in list order, after the databases of the check's own minute.
TEST_F(SchedulerTest, DueTimesPassingDuringALongCheckAreArchivedAfterIt) {
    Clock.SetTime(3, 0, 0);
    AddBase(0, "long", {"03:00"});
    AddBase(1, "same minute", {"03:00"});
    AddBase(2, "several missed", {"03:02", "03:12", "03:20"});
    AddBase(3, "at 03:10", {"03:10"});
    AddBase(4, "not today", {"03:10"}, true, false);
    AddBase(5, "inactive", {"03:10"}, false);
    AddBase(6, "end of job", {"03:25"});
    AddBase(7, "after", {"03:26"});
    During = [this](TServiceThread&, TFirebirdBase& Base) {
        if (Base.Description == "long")
            Clock.SetTime(3, 25, 10);
    };
    Start();
    ASSERT_TRUE(WaitForCalls(5));
    MoveTo(3, 26);
    ASSERT_TRUE(WaitForCalls(6));
    Stop();
    const std::string Lib = "libfbclient.so.2";
    const std::vector<JobCall> Expected = {
        {"long", "03:00", "03:00", Lib},           {"same minute", "03:00", "03:25", Lib},
        {"several missed", "03:25", "03:25", Lib}, {"at 03:10", "03:25", "03:25", Lib},
        {"end of job", "03:25", "03:25", Lib},     {"after", "03:26", "03:26", Lib}};
    EXPECT_EQ(TakeCalls(), Expected);
}

// A late minute of the day before counts with that day's weekday.
TEST_F(SchedulerTest, LateMinutesOfThePreviousDayUseItsWeekday) {
    Clock.SetTime(23, 50, 0); // Tuesday
    AddBaseOn(0, "long", {"23:50"}, "Tue");
    AddBaseOn(1, "Tue 23:55", {"23:55"}, "Tue");
    AddBaseOn(2, "Wed 23:56", {"23:56"}, "Wed");
    AddBaseOn(3, "Wed 00:05", {"00:05"}, "Wed");
    AddBaseOn(4, "Tue 00:05", {"00:05"}, "Tue");
    AddBaseOn(5, "Wed 00:11", {"00:11"}, "Wed");
    During = [this](TServiceThread&, TFirebirdBase& Base) {
        if (Base.Description == "long")
            Clock.Set(2024, 3, 6, 0, 10, 10);
    };
    Start();
    ASSERT_TRUE(WaitForCalls(3));
    MoveTo(0, 11);
    ASSERT_TRUE(WaitForCalls(4));
    Stop();
    EXPECT_EQ(Runs(),
              (std::vector<std::string>{"long 23:50", "Tue 23:55 00:10", "Wed 00:05 00:10", "Wed 00:11 00:11"}));
}

// However long a check ran, the next one examines a day of minutes at most.
TEST_F(SchedulerTest, ALateCheckExaminesOneDayAtMost) {
    Clock.SetTime(10, 0, 30); // Tuesday
    AddBaseOn(0, "long", {"10:00"}, "Tue");
    AddBaseOn(1, "Tue 10:05", {"10:05"}, "Tue");
    AddBaseOn(2, "Thu 10:00", {"10:00"}, "Thu");
    AddBaseOn(3, "Thu 10:01", {"10:01"}, "Thu");
    AddBaseOn(4, "Fri 09:00", {"09:00"}, "Fri");
    During = [this](TServiceThread&, TFirebirdBase& Base) {
        if (Base.Description == "long")
            Clock.Set(2024, 3, 8, 10, 0, 30); // Friday
    };
    Start();
    ASSERT_TRUE(WaitForCalls(3));
    ASSERT_TRUE(WaitFor([this] { return Sleeps() >= 1; }));
    Stop();
    EXPECT_EQ(Runs(), (std::vector<std::string>{"long 10:00", "Thu 10:01 10:00", "Fri 09:00 10:00"}));
}

// Summer time begins (Europe/Berlin, 31 March 2024, a Sunday: 02:00 becomes 03:00): the skipped hour is never
// examined, also when a check runs across it; the minutes around it are.
TEST_F(SchedulerTest, MinutesThatSummerTimeSkipsAreNotExamined) {
    Clock.UseZone("Europe/Berlin");
    Clock.Set(2024, 3, 31, 1, 50, 0);
    AddBaseOn(0, "long", {"01:50"}, "Sun");
    AddBaseOn(1, "01:55", {"01:55"}, "Sun");
    AddBaseOn(2, "02:00", {"02:00"}, "Sun");
    AddBaseOn(3, "02:30", {"02:30"}, "Sun");
    AddBaseOn(4, "03:05", {"03:05"}, "Sun");
    During = [this](TServiceThread&, TFirebirdBase& Base) {
        if (Base.Description == "long")
            Clock.Advance(20min); // 03:10 summer time
    };
    Start();
    ASSERT_TRUE(WaitForCalls(3));
    ASSERT_TRUE(WaitFor([this] { return Sleeps() >= 1; }));
    StepMinutes(60);
    Stop();
    EXPECT_EQ(Runs(), (std::vector<std::string>{"long 01:50", "01:55 03:10", "03:05 03:10"}));
}

// Summer time ends (Europe/Berlin, 27 October 2024, a Sunday: 03:00 becomes 02:00 again): the repeated hour is
// examined twice, so a database due in it is archived in both.
TEST_F(SchedulerTest, AnHourThatTheClockRepeatsIsExaminedTwice) {
    Clock.UseZone("Europe/Berlin");
    Clock.Set(2024, 10, 27, 2, 29, 30); // summer time
    AddBaseOn(0, "02:30", {"02:30"}, "Sun");
    AddBaseOn(1, "01:59", {"01:59"}, "Sun");
    Start();
    ASSERT_TRUE(WaitFor([this] { return Sleeps() >= 1; }));
    StepMinutes(1);
    ASSERT_TRUE(WaitForCalls(1));
    StepMinutes(60);
    ASSERT_TRUE(WaitForCalls(2));
    StepMinutes(1);
    Stop();
    EXPECT_EQ(Runs(), (std::vector<std::string>{"02:30 02:30", "02:30 02:30"}));
}

// A change of the time zone reaches the running service: the next minutes, their weekdays and the journal's
// stamps are those of the new zone.
TEST_F(SchedulerTest, AChangedTimeZoneTakesEffectWithoutARestart) {
    Clock.SetTime(10, 0, 30); // UTC, Tuesday
    AddBase(0, "11:01", {"11:01"});
    AddBase(1, "10:01", {"10:01"});
    During = [](TServiceThread& Thread, TFirebirdBase&) { Thread.AddToJournal("job", false); };
    Start();
    ASSERT_TRUE(WaitFor([this] { return Sleeps() >= 1; }));
    Clock.UseZone("Europe/Berlin");
    StepMinutes(1);
    ASSERT_TRUE(WaitForCalls(1));
    Stop();
    EXPECT_EQ(Runs(), (std::vector<std::string>{"11:01 11:01"}));
    EXPECT_NE(Log().find("05.03.2024 11:01:30 > job\n"), std::string::npos) << Log();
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
