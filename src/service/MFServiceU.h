#pragma once

#include "Clock.h"
#include "DataU.h"
#include "MinuteTimer.h"

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace Kelvara {

class TFirebirdBase;
class TSetting;
class TFirebirdBaseList;

// The service program's shared objects: created by ServiceStart, freed by ServiceStop, reloaded at every check.
extern TSetting* Setting;
extern TFirebirdBaseList* BaseList;

// A check after a long one examines the minutes that passed meanwhile, at most this many.
constexpr std::size_t MaxMinutesPerCheck = 24 * 60;

// The journal: lines of at most this many bytes in total (each with its line end) before an append.
constexpr std::size_t JournalLimit = 32768;
constexpr const char* JournalFileName = JournalFileTitle;

// The message as the journal stores it: control characters (0 to 31) removed, blanks trimmed at both ends.
std::string CleanJournalMessage(const std::string& Message);

// The scheduler thread: at every minute it rereads the settings and the database file and runs the backup
// job for every registered database that is due; it keeps the journal. The check runs on this thread
// itself, so one check at a time follows from the loop, and while the thread runs nothing else touches
// the journal, Setting or BaseList.
class TServiceThread {
public:
    // Runs the job for one due record; tests put their own in place of BackupBase (BackupJob.h).
    using TJob = std::function<void(TServiceThread& Thread, TFirebirdBase& Base)>;

    // Directory holds "Kelvara.log". Sets LastMinute, loads the journal, writes and saves the start line.
    // The thread starts with Start(), so that Job can be set before it.
    explicit TServiceThread(std::string Directory);
    // Ends the thread if it still runs, then writes and saves the stop line.
    ~TServiceThread();
    TServiceThread(const TServiceThread&) = delete;
    TServiceThread& operator=(const TServiceThread&) = delete;

    void Start();
    // Asks the loop to end after the check in progress, if any.
    void Terminate();
    bool Terminated() const { return Terminated_.load(); }
    // Waits until the thread has ended.
    void WaitFor();
    // Makes a waiting scheduler look at the clock now (a test that moves its clock calls this).
    void Wake() { Timer_.Wake(); }
    // The scheduler's timer, for a test to see when the loop sleeps.
    const TMinuteTimer& Timer() const { return Timer_; }

    std::string CurrentMinute() const;
    // Returns when termination was requested or the present minute differs from the one of the last check; then
    // LastMinute names the present minute, and the next check examines every minute since the last check's
    // (MaxMinutesPerCheck at most). A clock set back makes the next check examine the present minute alone.
    void WaitNextMinute();
    // One check: reload Setting and BaseList, then run the job once, in list order, for every record that is
    // due in one of the minutes to examine: LastMinute and the minutes that passed unexamined before it, each
    // with the weekday of its own date. A minute that local time skipped is never among them.
    void CheckSchedule();

    void LoadJournal();
    void SaveJournal();
    void AddToJournal(const std::string& Message, bool SaveNow);

    TJob Job;

    // The minute text of the minute being processed.
    std::string LastMinute;
    // The journal in memory, oldest line first, without line ends.
    std::deque<std::string> Journal;

    const std::string& JournalPath() const { return JournalPath_; }

private:
    void Execute();
    void TakeMinute(TMoment Minute, bool After);

    std::string JournalPath_;
    std::atomic<bool> Terminated_{false};
    TMinuteTimer Timer_;
    std::thread Thread_;
    bool Trace_ = false;
    // The minute that LastMinute names, as a moment, and the local minutes the next check examines (the last
    // of them is LastMinute's).
    TMoment Minute_{};
    std::vector<LocalDateTime> Minutes_;
};

// The service "Kelvara": creates the shared objects and the scheduler on start, frees them on stop.
class TKelvara {
public:
    static constexpr const char* Name = "Kelvara";
    static constexpr const char* DisplayName = "Архиватор баз данных Firebird";

    // Directory holds the settings, the database file and the journal; Job, when given, replaces BackupBase.
    explicit TKelvara(std::string Directory, TServiceThread::TJob Job = {});
    ~TKelvara();
    TKelvara(const TKelvara&) = delete;
    TKelvara& operator=(const TKelvara&) = delete;

    void ServiceStart(bool& Started);
    void ServiceStop(bool& Stopped);

    std::unique_ptr<TServiceThread> SchedulerThread;

private:
    std::string Directory_;
    TServiceThread::TJob Job_;
    bool Running_ = false;
};

} // namespace Kelvara
