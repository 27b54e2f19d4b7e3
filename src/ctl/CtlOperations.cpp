// kelvaractl's registration, settings and database operations: the dialogs' own checks, questions, test
// connection, saves and runs, with a terminal in place of the widgets.
#include "ArchiveNames.h"
#include "BaseFlows.h"
#include "Clock.h"
#include "Ctl.h"
#include "DMU.h"
#include "DataU.h"
#include "MainFlows.h"
#include "OperationFlows.h"
#include "TextUtils.h"

#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

namespace Kelvara {

namespace {

namespace fs = std::filesystem;

// Splits on commas, trims blanks and drops empty items: "mon, ,tue," gives {"mon", "tue"}.
std::vector<std::string> SplitList(const std::string& Text) {
    std::vector<std::string> Items;
    std::stringstream In(Text);
    std::string Item;
    while (std::getline(In, Item, ','))
        if (!TrimBlanks(Item).empty())
            Items.emplace_back(TrimBlanks(Item));
    return Items;
}

// The list as the registration's final save sees it: the loaded records, a new one appended.
class TLoadedList : public TBaseListView {
public:
    // The new record stays owned here until ShowBaseItem moves it into Bases.Items; if it is never
    // shown, it is destroyed with the view.
    TLoadedList(TFirebirdBaseList& Bases, std::unique_ptr<TFirebirdBase> New) : Bases_(Bases), New_(std::move(New)) {}
    // Counts the loaded records only, so a pending new record is not included until it is
    // appended.
    int EntryCount() const override { return static_cast<int>(Bases_.Items.size()); }
    // Only the pending new record is appended, and only once, because New_ is empty after the
    // move; shown records that already exist are ignored. Index is taken before the push, so with
    // 4 loaded records the new one gets Index 4 and is numbered 5.
    void ShowBaseItem(TFirebirdBase& Base, bool IsNew, bool) override {
        if (IsNew && New_ && &Base == New_.get()) {
            Base.Index = EntryCount();
            Bases_.Items.push_back(std::move(New_));
        }
    }

private:
    TFirebirdBaseList& Bases_;
    std::unique_ptr<TFirebirdBase> New_;
};

// The operation's log as it comes, with a progress line on a terminal (elapsed time, bytes written) that each
// log line pushes down; nothing of it when standard error is no terminal.
class TConsoleLog : public TLogMemo {
public:
    // Start_ is set before the ticker starts, so the first tick measures from construction.
    // Without a terminal on standard error, no thread runs and no progress is drawn.
    explicit TConsoleLog(TWriteProgress* Progress) : Progress_(Progress), Terminal_(::isatty(STDERR_FILENO)) {
        Start_ = std::chrono::steady_clock::now();
        if (Terminal_)
            Ticker_ = std::thread([this] { Tick(); });
    }
    // Done_ is set under the lock so Tick's wait predicate sees it. The thread is joined before
    // the last clear, so no progress text can follow it.
    ~TConsoleLog() override {
        {
            std::lock_guard Lock(Mutex_);
            Done_ = true;
        }
        Wake_.notify_all();
        if (Ticker_.joinable())
            Ticker_.join();
        ClearProgress();
    }
    // Shares Mutex_ with Tick, so a log line and a progress redraw never interleave. The progress
    // line is wiped first, and the next tick draws it again below the log line.
    void AppendLine(const std::string& Line) override {
        std::lock_guard Lock(Mutex_);
        ClearProgress();
        std::cout << Line << "\n" << std::flush;
    }
    // There is nothing to pump on a console.
    void ProcessEvents() override {}

private:
    // wait_for returns false on each 500 ms timeout, which redraws the line, and true once Done_
    // is set, which ends the thread. After 125 s with 3145728 bytes written it shows "Прошло
    // 02:05, записано 3.0 МБ"; a negative byte count shows only the time.
    void Tick() {
        std::unique_lock Lock(Mutex_);
        while (!Wake_.wait_for(Lock, std::chrono::milliseconds(500), [this] { return Done_; })) {
            const auto Seconds =
                std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - Start_).count();
            char Text[128];
            const long long Bytes = Progress_ ? Progress_->BytesWritten() : -1;
            if (Bytes >= 0)
                std::snprintf(Text, sizeof(Text), "Прошло %02lld:%02lld, записано %.1f МБ", Seconds / 60LL,
                              Seconds % 60LL, Bytes / 1048576.0);
            else
                std::snprintf(Text, sizeof(Text), "Прошло %02lld:%02lld", Seconds / 60LL, Seconds % 60LL);
            // A carriage return plus erase-to-end-of-line overwrites the previous progress text in
            // place.
            std::cerr << "\r\033[K" << Text << std::flush;
            Shown_ = true;
        }
    }
    // Called with Mutex_ held from AppendLine, or from the destructor after the ticker has been
    // joined.
    void ClearProgress() {
        if (Shown_) {
            std::cerr << "\r\033[K" << std::flush;
            Shown_ = false;
        }
    }

    TWriteProgress* Progress_;
    bool Terminal_;
    bool Shown_ = false;
    bool Done_ = false;
    std::chrono::steady_clock::time_point Start_;
    std::mutex Mutex_;
    std::condition_variable Wake_;
    std::thread Ticker_;
};

// Relative names are resolved against the current directory and normalized: "a/../b.fbk" run from
// /home/u gives "/home/u/b.fbk". Empty and absolute names are returned unchanged.
std::string Absolute(const std::string& Name) {
    return Name.empty() || Name[0] == '/' ? Name : (fs::current_path() / Name).lexically_normal().string();
}

// A password typed without echo; false without a terminal.
bool ReadHiddenLine(const std::string& Prompt, std::string& Line) {
    // Without a terminal this returns false, and the caller then points to --password-stdin.
    if (!::isatty(STDIN_FILENO))
        return false;
    termios Old{};
    ::tcgetattr(STDIN_FILENO, &Old);
    // Only echo is switched off; the other terminal settings stay. TCSAFLUSH drops input typed
    // before the prompt. The old settings are restored even when reading fails.
    termios Quiet = Old;
    Quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    std::cerr << Prompt << std::flush;
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &Quiet);
    const bool Got = static_cast<bool>(std::getline(std::cin, Line));
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &Old);
    // The user's Enter was not echoed, so the newline is printed here to keep the next output on
    // its own line.
    std::cerr << "\n";
    return Got;
}

// Maps each day name to the matching flag by member pointer, so --days can clear and set the flags
// in loops.
constexpr std::pair<const char*, bool TFirebirdBase::*> DayOptions[] = {
    {"sun", &TFirebirdBase::Sun}, {"mon", &TFirebirdBase::Mon}, {"tue", &TFirebirdBase::Tue},
    {"wed", &TFirebirdBase::Wed}, {"thu", &TFirebirdBase::Thu}, {"fri", &TFirebirdBase::Fri},
    {"sat", &TFirebirdBase::Sat},
};

} // namespace

// Starts from the initial registration values. For edit it copies the stored record over them, so
// options left out keep their current values.
int TCtl::AddOrEdit(std::vector<std::string> Args, bool Edit) {
    const std::string FileName = (fs::path(Directory_) / BaseFileTitle).string();
    TFirebirdBaseList Bases(true, FileName);
    int Position = -1;
    TFirebirdBase Values;
    InitialBaseValues(Values);
    if (Edit) {
        // For edit the base number must come first; an option in that place is a usage error.
        if (Args.empty() || Args.front().rfind("--", 0) == 0)
            return Usage("укажите номер базы.");
        int Status = CtlOk;
        Position = ParseNumber(Args.front(), Bases.Items.size(), Status);
        if (Position < 0)
            return Status;
        Args.erase(Args.begin());
        CopyBaseFields(*Bases.Items[static_cast<std::size_t>(Position)], Values);
    }
    bool ArchiveDirGiven = false;
    for (std::size_t N = 0; N < Args.size(); ++N) {
        const std::string& Option = Args[N];
        // Takes the next argument as the option's value and advances N past it. When no value is
        // left, the option falls through to the final branch as incomplete.
        const auto Value = [&](std::string& Out) {
            if (N + 1 >= Args.size())
                return false;
            Out = Args[++N];
            return true;
        };
        std::string Text;
        if (Option == "--description" && Value(Text)) {
            // The limit is counted with CharCount rather than as a byte length.
            if (CharCount(Text) > DescriptionLimit)
                return Usage("название базы длиннее " + std::to_string(DescriptionLimit) + " символов.");
            Values.Description = Text;
        } else if (Option == "--database" && Value(Text)) {
            Values.DBFile = Text;
        } else if (Option == "--archive-dir" && Value(Text)) {
            Values.ArcDir = Text;
            ArchiveDirGiven = true;
        } else if (Option == "--zip" || Option == "--no-zip") {
            Values.DoZIP = Option == "--zip";
        } else if (Option == "--enable" || Option == "--disable") {
            Values.Active = Option == "--enable";
        } else if (Option == "--keep" && Value(Text)) {
            char* End = nullptr;
            const long Count = std::strtol(Text.c_str(), &End, 10);
            // Accepts a whole number from 0 to 1000; empty or trailing text is rejected.
            if (Text.empty() || *End || Count < 0 || Count > 1000)
                return Usage("число хранимых архивов должно быть от 0 до 1000: " + Text);
            Values.ArcFileCount = static_cast<int>(Count);
        } else if (Option == "--days" && Value(Text)) {
            // --days replaces the whole set: every flag is cleared, then the listed days are set.
            // "all" sets all seven, and "none" leaves them cleared. If --days is given twice, the
            // last one wins.
            for (const auto& Day : DayOptions)
                Values.*Day.second = false;
            for (const std::string& Day : SplitList(Text)) {
                bool Known = false;
                for (const auto& Option : DayOptions)
                    if (SameText(Day, Option.first) || SameText(Day, "all")) {
                        Values.*Option.second = true;
                        Known = true;
                    }
                if (!Known && !SameText(Day, "none"))
                    return Usage("неизвестный день недели: " + Day + " (sun, mon, tue, wed, thu, fri, sat, all, none)");
            }
        } else if (Option == "--times" && Value(Text)) {
            // --times replaces the whole list of backup times.
            Values.BackupTimes.clear();
            for (const std::string& Time : SplitList(Text)) {
                int Hour = -1, Minute = -1;
                char Extra = 0;
                // Exactly two conversions must succeed. The %c matches only when text follows the
                // minutes, which makes the count 3, so "9:05" passes and "9:05x" or "25:00" are
                // rejected.
                if (std::sscanf(Time.c_str(), "%d:%d%c", &Hour, &Minute, &Extra) != 2 || Hour < 0 || Hour > 23 ||
                    Minute < 0 || Minute > 59)
                    return Usage("время архивации должно быть в виде ЧЧ:ММ: " + Time);
                AddBackupTime(Values.BackupTimes, FormatBackupTime(Hour, Minute));
            }
        } else {
            return Usage("неизвестный или неполный параметр: " + Option);
        }
    }
    // The database name is trimmed before the archive folder is derived from it and before the
    // input checks.
    Values.DBFile = std::string(TrimBlanks(Values.DBFile));
    // When no folder was given and the record has none, AfterBaseFileDialog fills ArcDir from the
    // database name, as the dialog does after a file is chosen. It works on a copy of the name.
    if (!Values.DBFile.empty() && !ArchiveDirGiven && Values.ArcDir.empty()) {
        std::string Name = Values.DBFile;
        AfterBaseFileDialog(Name, true, Values.ArcDir);
    }
    // Runs the dialog's own input checks; a failure ends the command with its message and saves
    // nothing.
    if (const auto Failure = CheckBaseInput(Values)) {
        std::cerr << "kelvaractl: " << Failure->Message << "\n";
        return CtlFailed;
    }
    // The same test connection as the dialog's, with the settings as they stand.
    TSetting Setting(true, (fs::path(Directory_) / SettingsFileTitle).string());
    Tdm dm(Setting); // its error boxes (the test connection's) go to standard error
    // A failed test connection ends the command before anything is saved; dm reports the reason
    // itself.
    dm.SetConnectParams(Values.DBFile, "", "", 3);
    if (!dm.TestConnect())
        return CtlFailed;

    // Edit commits into the loaded record; add builds a new record bound to the registration file,
    // which TLoadedList then holds.
    std::unique_ptr<TFirebirdBase> New;
    TFirebirdBase* Base = nullptr;
    if (Edit) {
        Base = Bases.Items[static_cast<std::size_t>(Position)].get();
    } else {
        New = std::make_unique<TFirebirdBase>();
        New->FileName = FileName;
        Base = New.get();
    }
    // Base stays valid after the move, because the moved pointer still owns the same object.
    TLoadedList List(Bases, std::move(New));
    try {
        // CommitBase reports errors as exceptions; these become a failure status with the message.
        CommitBase(List, *Base, Values, Edit);
    } catch (const std::exception& Error) {
        std::cerr << "kelvaractl: " << Error.what() << "\n";
        return CtlFailed;
    }
    // Index is 0-based, so one is added to match the numbers that list shows.
    std::cout << (Edit ? "Изменена база " : "Зарегистрирована база ") << Base->Index + 1 << ": " << Base->Description
              << "\n"
              << NextRunText(*Base, Clock().Now()) << "\n";
    return CtlOk;
}

// Library and password start from the stored settings, so changing one option keeps the other.
int TCtl::Settings(const std::vector<std::string>& Args) {
    TSetting Setting(true, (fs::path(Directory_) / SettingsFileTitle).string());
    std::string Library = Setting.LibraryName;
    std::string Password = Setting.SYSDBAPassword;
    bool Change = false;
    for (std::size_t N = 0; N < Args.size(); ++N) {
        if (Args[N] == "--library" && N + 1 < Args.size()) {
            Library = Args[++N];
            Change = true;
        } else if (Args[N] == "--password-stdin") {
            // Only the first line of standard input is read, and a CR left by CR LF input is
            // dropped.
            if (!std::getline(std::cin, Password)) {
                std::cerr << "kelvaractl: пароль не получен со стандартного ввода.\n";
                return CtlFailed;
            }
            if (!Password.empty() && Password.back() == '\r')
                Password.pop_back();
            Change = true;
        } else if (Args[N] == "--password") {
            std::string Again;
            // The password is typed twice without echo, and both entries must match before
            // anything changes.
            if (!ReadHiddenLine("Пароль SYSDBA: ", Password) || !ReadHiddenLine("Пароль ещё раз: ", Again)) {
                std::cerr << "kelvaractl: нет терминала для ввода пароля; используйте --password-stdin.\n";
                return CtlFailed;
            }
            if (Again != Password) {
                std::cerr << "kelvaractl: пароли не совпадают. Ничего не изменено.\n";
                return CtlFailed;
            }
            Change = true;
        } else {
            return Usage("неизвестный или неполный параметр: " + Args[N]);
        }
    }
    // With no option the command only shows the current client library and saves nothing.
    if (!Change) {
        std::cout << "Клиентская библиотека: " << Setting.LibraryName << "\n";
        return CtlOk;
    }
    // The length limit applies only to a new password; a stored one that is already longer is
    // still accepted.
    if (CharCount(Password) > PasswordLimit && Password != Setting.SYSDBAPassword)
        return Usage("пароль длиннее " + std::to_string(PasswordLimit) + " символов.");
    if (const auto Failure = CheckSettingInput(Library, Password)) {
        std::cerr << "kelvaractl: " << Failure->Message << "\n";
        return CtlFailed;
    }
    try {
        // SaveSetting reports errors as exceptions; these become a failure status with the
        // message.
        SaveSetting(Setting, Library, Password);
    } catch (const std::exception& Error) {
        std::cerr << "kelvaractl: " << Error.what() << "\n";
        return CtlFailed;
    }
    std::cout << "Настройки сервера Firebird сохранены.\n";
    return CtlOk;
}

// Loads the list, the settings, the data module and one progress counter once; the same counter
// feeds both the runner and the console log.
int TCtl::Operation(const std::string& Command, const std::vector<std::string>& Args) {
    const std::string FileName = (fs::path(Directory_) / BaseFileTitle).string();
    TFirebirdBaseList Bases(true, FileName);
    TSetting Setting(true, (fs::path(Directory_) / SettingsFileTitle).string());
    Tdm dm(Setting); // its error boxes (the test connection's) go to standard error
    TWriteProgress Progress;

    // Stops when Check refuses and asks only when there is question text, with the default taken
    // from it. The log lives in its own scope, so its destructor joins the ticker and clears the
    // progress line before the outcome is printed.
    const auto Run = [&](const TConfirmation& Check, const std::function<TOperationOutcome(TConsoleLog&)>& Body) {
        if (Check.Refused()) {
            std::cerr << "kelvaractl: " << Check.Error << "\n";
            return static_cast<int>(CtlFailed);
        }
        if (!Check.Question.Text.empty() && !Confirm(Check.Question.Text, Check.Question.Default == TMsgButton::Yes))
            return static_cast<int>(CtlFailed);
        TOperationOutcome Outcome;
        {
            TConsoleLog Log(&Progress);
            Outcome = Body(Log);
        }
        (Outcome.Success ? std::cout : std::cerr) << Outcome.Text << "\n";
        return static_cast<int>(Outcome.Success ? CtlOk : CtlFailed);
    };

    // restore does not use a registered base, so it is handled before any base number is parsed.
    if (Command == "restore") {
        if (Args.size() != 2)
            return Usage("укажите файл архива и файл базы данных.");
        // Both names are made absolute before the confirmation and the run see them.
        const std::string Backup = Absolute(Args[0]), Database = Absolute(Args[1]);
        return Run(RestoreConfirmation(Backup, Database),
                   [&](TConsoleLog& Log) { return RunRestore(dm, Backup, Database, &Log, &Progress); });
    }

    if (Args.empty())
        return Usage("укажите номер базы.");
    int Status = CtlOk;
    const int Position = ParseNumber(Args[0], Bases.Items.size(), Status);
    if (Position < 0)
        return Status;
    const TFirebirdBase& Base = *Bases.Items[static_cast<std::size_t>(Position)];

    if (Command == "backup") {
        if (Args.size() > 2)
            return Usage("лишние аргументы команды backup.");
        // A given file is made absolute and gets the backup extension; without one, the proposed
        // name for the base is used.
        const std::string File =
            Args.size() == 2 ? WithBackupExtension(Absolute(Args[1])) : ProposedBackupFileName(Base);
        return Run(BackupConfirmation(Base, File),
                   [&](TConsoleLog& Log) { return RunBackup(dm, Base, File, &Log, &Progress); });
    }
    // validate and optimize take only the base number; each has its own confirmation kind and
    // runner.
    if (Command == "validate" || Command == "optimize") {
        if (Args.size() != 1)
            return Usage("команда " + Command + " принимает только номер базы.");
        if (Command == "validate")
            return Run(DatabaseConfirmation(TCheckKind::Validation, Base),
                       [&](TConsoleLog& Log) { return RunValidation(dm, Base, &Log); });
        return Run(DatabaseConfirmation(TCheckKind::Optimization, Base),
                   [&](TConsoleLog& Log) { return RunOptimization(dm, Base, &Log, &Progress); });
    }
    // script N FILE [--charset C] [--role R] [--dialect D]
    if (Args.size() < 2)
        return Usage("укажите номер базы и файл скрипта.");
    TScriptParams Params;
    Params.ScriptFile = Absolute(Args[1]);
    // Options come in pairs: each step reads one option and its value, and the ++N at the end
    // skips the value.
    for (std::size_t N = 2; N < Args.size(); ++N) {
        if (N + 1 >= Args.size())
            return Usage("неполный параметр: " + Args[N]);
        const std::string& Value = Args[N + 1];
        if (Args[N] == "--charset") {
            // Only ASCII letters are raised to upper case; other bytes stay as they are.
            Params.CharSet = Value; // the script dialog's list is in upper case
            for (char& C : Params.CharSet)
                C = C >= 'a' && C <= 'z' ? static_cast<char>(C - 'a' + 'A') : C;
        } else if (Args[N] == "--role") {
            Params.Role = Value;
        } else if (Args[N] == "--dialect") {
            if (Value != "1" && Value != "2" && Value != "3")
                return Usage("диалект должен быть 1, 2 или 3: " + Value);
            // Turns the checked digit into the dialect number 1, 2 or 3.
            Params.Dialect = Value[0] - '0';
        } else {
            return Usage("неизвестный параметр команды script: " + Args[N]);
        }
        ++N;
    }
    // The script runs against the base's database file with the parameters collected above.
    return Run(ScriptConfirmation(Params.ScriptFile, Base.DBFile),
               [&](TConsoleLog& Log) { return RunScript(dm, Base.DBFile, Params, &Log); });
}

} // namespace Kelvara
