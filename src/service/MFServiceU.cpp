#include "MFServiceU.h"

#include "AtomicFile.h"
#include "BackupJob.h"
#include "Clock.h"
#include "DataU.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <utility>
#include <vector>

namespace Kelvara {

TSetting* Setting = nullptr;
TFirebirdBaseList* BaseList = nullptr;

namespace {

constexpr const char* StartLine = "Служба автоархивации запущена.";
constexpr const char* StopLine = "Служба автоархивации остановлена.";

// Only the newest lines of a journal survive the first append, so a start does not read more than this
// from the end of a file that has grown for whatever reason; the lines kept are the same.
constexpr off_t JournalReadLimit = 1 << 20;

std::string JoinPath(const std::string& Directory, const char* Name) {
    return (std::filesystem::path(Directory) / Name).string();
}

} // namespace

std::string CleanJournalMessage(const std::string& Message) {
    std::string Clean;
    Clean.reserve(Message.size());
    for (char C : Message) {
        if (static_cast<unsigned char>(C) >= 32)
            Clean += C;
    }
    const auto First = Clean.find_first_not_of(' ');
    if (First == std::string::npos)
        return {};
    const auto Last = Clean.find_last_not_of(' ');
    return Clean.substr(First, Last - First + 1);
}

// ---------------------------------------------------------------------------------------------------------
// TServiceThread

TServiceThread::TServiceThread(std::string Directory)
    : JournalPath_(JoinPath(Directory, JournalFileName)), Trace_(std::getenv("KELVARA_TRACE") != nullptr) {
    TakeMinute(std::chrono::floor<std::chrono::minutes>(Clock().Moment()), false);
    LoadJournal();
    AddToJournal(StartLine, true);
}

TServiceThread::~TServiceThread() {
    Terminate();
    WaitFor();
    AddToJournal(StopLine, true);
}

void TServiceThread::Start() {
    if (!Thread_.joinable())
        Thread_ = std::thread([this] { Execute(); });
}

void TServiceThread::Terminate() {
    Terminated_.store(true);
    Timer_.Wake();
}

void TServiceThread::WaitFor() {
    if (Thread_.joinable())
        Thread_.join();
}

void TServiceThread::Execute() {
    while (!Terminated()) {
        try {
            if (Trace_) {
                // For the timing benchmark: how long after the minute change the check begins. Not a journal line.
                const LocalDateTime Now = Clock().Now();
                std::fprintf(stderr, "KelvaraSvc trace: check %s at %02d:%02d:%02d.%03d\n", LastMinute.c_str(),
                             Now.Hour, Now.Minute, Now.Second, Now.Millisecond);
                std::fflush(stderr);
            }
            CheckSchedule();
        } catch (const std::exception& Error) {
            AddToJournal(Error.what(), true);
        } catch (...) {
            AddToJournal("Непредвиденная ошибка при проверке расписания.", true);
        }
        WaitNextMinute();
    }
    if (Trace_) {
        // For the benchmark: when the loop answered the stop request (the stop line is written after this).
        const auto Millis =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        std::fprintf(stderr, "KelvaraSvc trace: scheduler ended at %lld ms\n", static_cast<long long>(Millis));
        std::fflush(stderr);
    }
}

std::string TServiceThread::CurrentMinute() const {
    return FormatMinute(Clock().Now());
}

void TServiceThread::TakeMinute(TMoment Minute, bool After) {
    using namespace std::chrono;
    Minutes_.clear();
    // After the previous check's minute: every minute since, oldest first. Minutes are counted on the clock,
    // not in local time, so an hour that summer time skips never comes up and a repeated one comes twice.
    const TMoment First = After ? std::max(Minute_ + minutes(1), Minute - minutes(MaxMinutesPerCheck - 1)) : Minute;
    for (TMoment At = First; At <= Minute; At += minutes(1))
        Minutes_.push_back(Clock().ToLocal(At));
    Minute_ = Minute;
    LastMinute = FormatMinute(Minutes_.back());
}

void TServiceThread::WaitNextMinute() {
    using namespace std::chrono;
    for (;;) {
        const TMoment Now = Clock().Moment();
        const TMoment Minute = floor<minutes>(Now);
        if (Minute != Minute_) {
            TakeMinute(Minute, Minute > Minute_);
            return;
        }
        if (Terminated())
            return;
        // Sleep to just past the next minute boundary; the timer cuts the sleep short when the clock is set.
        const auto IntoMinute = duration_cast<milliseconds>(Now - Minute);
        Timer_.Sleep(milliseconds(60000) - IntoMinute + milliseconds(2));
    }
}

void TServiceThread::CheckSchedule() {
    if (Setting)
        Setting->Load();
    if (!BaseList)
        return;
    BaseList->Load();
    // The minutes to examine, each with its weekday: those that passed unexamined, then LastMinute with the
    // weekday of the minute it names (a caller may have set it to the present minute by hand).
    std::vector<std::pair<std::string, int>> Examined;
    Examined.reserve(Minutes_.size() + 1);
    for (std::size_t M = 0; M + 1 < Minutes_.size(); ++M)
        Examined.emplace_back(FormatMinute(Minutes_[M]), Minutes_[M].WeekDay);
    Examined.emplace_back(LastMinute, Minutes_.empty() ? Clock().Now().WeekDay : Minutes_.back().WeekDay);
    const auto IsDue = [&](const TFirebirdBase& Base) {
        return std::any_of(Examined.begin(), Examined.end(),
                           [&](const auto& Minute) { return Base.IsDue(Minute.first, Minute.second); });
    };
    const std::size_t Count = BaseList->Items.size();
    for (std::size_t I = 0; I < Count && I < BaseList->Items.size(); ++I) {
        TFirebirdBase& Base = *BaseList->Items[I];
        if (!IsDue(Base))
            continue;
        if (Job)
            Job(*this, Base);
        else
            BackupBase(*this, Base);
    }
}

void TServiceThread::LoadJournal() {
    Journal.clear();
    try {
        std::string Text;
        bool Skipped = false;
        if (!ReadFileTail(JournalPath_, JournalReadLimit, Text, Skipped))
            return;
        std::size_t Pos = 0;
        if (Skipped) {
            // The first line of a cut-off tail is partial.
            const auto Newline = Text.find('\n');
            Pos = Newline == std::string::npos ? Text.size() : Newline + 1;
        }
        while (Pos < Text.size()) {
            auto End = Text.find('\n', Pos);
            if (End == std::string::npos)
                End = Text.size();
            std::string Line = Text.substr(Pos, End - Pos);
            if (!Line.empty() && Line.back() == '\r')
                Line.pop_back();
            Journal.push_back(std::move(Line));
            Pos = End + 1;
        }
    } catch (...) {
        Journal.clear();
    }
}

void TServiceThread::SaveJournal() {
    try {
        std::string Text;
        std::size_t Size = 0;
        for (const auto& Line : Journal)
            Size += Line.size() + 1;
        Text.reserve(Size);
        for (const auto& Line : Journal) {
            Text += Line;
            Text += '\n';
        }
        // A failed save leaves the old file; the lines stay in memory for the next save.
        WriteFileAtomically(JournalPath_, Text, 0644);
    } catch (...) {
    }
}

void TServiceThread::AddToJournal(const std::string& Message, bool SaveNow) {
    try {
        const std::string Clean = CleanJournalMessage(Message);
        if (Clean.empty())
            return;
        std::size_t Size = 0;
        for (const auto& Line : Journal)
            Size += Line.size() + 1;
        while (Size > JournalLimit && !Journal.empty()) {
            Size -= Journal.front().size() + 1;
            Journal.pop_front();
        }
        Journal.push_back(FormatLogStamp(Clock().Now()) + Clean);
    } catch (...) {
        return;
    }
    if (SaveNow)
        SaveJournal();
}

// ---------------------------------------------------------------------------------------------------------
// TKelvara

TKelvara::TKelvara(std::string Directory, TServiceThread::TJob Job)
    : Directory_(std::move(Directory)), Job_(std::move(Job)) {}

TKelvara::~TKelvara() {
    if (Running_) {
        bool Stopped = false;
        ServiceStop(Stopped);
    }
}

void TKelvara::ServiceStart(bool& Started) {
    // From here on the destructor frees whatever was created, also when a step below throws.
    Running_ = true;
    Setting = new TSetting(false, JoinPath(Directory_, SettingsFileTitle));
    BaseList = new TFirebirdBaseList(false, JoinPath(Directory_, BaseFileTitle));
    SchedulerThread = std::make_unique<TServiceThread>(Directory_);
    SchedulerThread->Job = Job_;
    SchedulerThread->Start();
    Started = true;
}

void TKelvara::ServiceStop(bool& Stopped) {
    if (SchedulerThread) {
        SchedulerThread->Terminate();
        SchedulerThread->WaitFor();
        // The destructor writes the stop line.
        SchedulerThread.reset();
    }
    delete BaseList;
    BaseList = nullptr;
    delete Setting;
    Setting = nullptr;
    Running_ = false;
    Stopped = true;
}

} // namespace Kelvara
