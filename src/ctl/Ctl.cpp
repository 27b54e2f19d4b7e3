/*
 * Implements the kelvaractl command line for the Firebird archiver. Run strips the --yes flag and
 * handles help and version. It then hands the remaining arguments to one method per command. Each
 * method reads the shared registration file in Directory_ through TFirebirdBaseList, turns the
 * user's 1-based number into a position with ParseNumber, asks with Confirm where a change needs
 * consent, and returns CtlOk, CtlFailed or CtlUsage. Status describes each base with DescribeBase,
 * which checks the newest archive against the schedule through LastDue. Journal prints the tail of
 * the service log and can keep polling it for new lines.
 */
#include "Ctl.h"

#include "ArchiveNames.h"
#include "AtomicFile.h"
#include "BaseFlows.h"
#include "Clock.h"
#include "DataU.h"
#include "FileVersion.h"
#include "MainFlows.h"
#include "ProgramDir.h"
#include "ServiceUtils.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <thread>

namespace Kelvara {

namespace {

// The full usage text, printed as it stands by --help, -h or help; its exit codes match
// TCtlStatus.
constexpr char HelpText[] = R"(Использование: kelvaractl [--yes] КОМАНДА [АРГУМЕНТЫ]

Управление архиватором баз данных Firebird из командной строки.

Команды:
  status                         состояние службы и зарегистрированных баз
  list                           зарегистрированные базы данных
  add ПАРАМЕТРЫ                  зарегистрировать базу данных (после тестового подключения)
  edit N ПАРАМЕТРЫ               изменить регистрацию базы N
  enable N, disable N            включить или выключить автоархивацию базы N
  remove N                       удалить регистрацию базы N (остальные перенумеровываются)
  backup N [ФАЙЛ]                архивация базы N (без ФАЙЛА — в папку архивов под новым именем)
  restore АРХИВ БАЗА             восстановить базу из архива (.fbk или ZIP архива службы)
  validate N                     проверка базы N на ошибки
  optimize N                     оптимизация базы N (архивация и восстановление)
  script N ФАЙЛ [--charset C] [--role R] [--dialect D]
                                 выполнить скрипт SQL для базы N
  settings [--library ИМЯ] [--password | --password-stdin]
                                 настройки сервера Firebird; пароль — только с терминала без эха
                                 или со стандартного ввода
  service install|uninstall|start|stop
                                 управление службой автоархивации
  journal [-n N] [-f]            журнал службы: последние N строк (все без -n); -f ждёт новых строк

Параметры:
  --yes                          ответить «Да» на вопросы (нужно, когда нет терминала)
  --help                         эта справка; КОМАНДА --help — справка по команде
  --version                      версия программы

Номера баз N — как в выводе list, начиная с 1.
Коды завершения: 0 — успешно, 1 — операция не удалась, 2 — неверный вызов.
)";

// Pairs a command name with its own usage text.
struct TCommandHelp {
    const char* Name;
    const char* Text;
};

// Run checks this table before dispatching, so "add --help" prints help and never reaches
// AddOrEdit. Commands missing from it get no help of their own and treat --help as an ordinary
// argument.
constexpr TCommandHelp CommandHelp[] = {
    {"status", "Использование: kelvaractl status\nСостояние службы автоархивации и зарегистрированных баз данных.\n"},
    {"list", "Использование: kelvaractl list\nЗарегистрированные базы данных: номер, вкл/выкл, название, файл.\n"},
    {"enable", "Использование: kelvaractl enable N\nВключить автоархивацию базы N.\n"},
    {"disable", "Использование: kelvaractl disable N\nВыключить автоархивацию базы N.\n"},
    {"remove", "Использование: kelvaractl [--yes] remove N\nУдалить регистрацию базы N; остальные базы "
               "перенумеровываются. Файлы баз и архивы не удаляются.\n"},
    {"service", "Использование: kelvaractl service install|uninstall|start|stop\nУстановить, удалить, запустить "
                "или остановить службу автоархивации.\n"},
    {"journal", "Использование: kelvaractl journal [-n N] [-f]\nЖурнал службы автоархивации: последние N строк "
                "(без -n — весь); с -f программа ждёт новых строк, пока её не прервут.\n"},
    {"add", "Использование: kelvaractl add --description ТЕКСТ --database ФАЙЛ [--archive-dir ПАПКА] [--zip|--no-zip]\n"
            "       [--keep N] [--days mon,tue,...|all|none] [--times ЧЧ:ММ,...] [--enable|--disable]\n"
            "Регистрирует базу данных после тестового подключения к ней. Без --archive-dir архивы хранятся в папке "
            "базы;\nостальные значения по умолчанию — как в окне регистрации (20 архивов, пн-пт, 13:30 и 23:00, "
            "выключена).\n"},
    {"edit", "Использование: kelvaractl edit N [параметры команды add]\nИзменяет регистрацию базы N; не указанные "
             "параметры остаются прежними.\n"},
    {"backup", "Использование: kelvaractl [--yes] backup N [ФАЙЛ]\nАрхивация базы N в ФАЙЛ (без расширения — .fbk) "
               "или в папку архивов под новым именем.\n"},
    {"restore", "Использование: kelvaractl [--yes] restore АРХИВ БАЗА\nВосстанавливает базу данных из архива .fbk "
                "или ZIP архива службы. Существующая база заменяется\nтолько после успешного восстановления.\n"},
    {"validate", "Использование: kelvaractl [--yes] validate N\nПроверка базы N на ошибки.\n"},
    {"optimize", "Использование: kelvaractl [--yes] optimize N\nОптимизация базы N: архивация во временный файл, "
                 "восстановление, проверка.\n"},
    {"script", "Использование: kelvaractl [--yes] script N ФАЙЛ [--charset C] [--role R] [--dialect 1|2|3]\n"
               "Выполняет скрипт SQL для базы N (кодировка по умолчанию WIN1251, диалект 3).\n"},
    {"settings", "Использование: kelvaractl settings [--library ИМЯ] [--password | --password-stdin]\nБез параметров "
                 "показывает клиентскую библиотеку. Пароль SYSDBA вводится только с терминала без эха\n(--password) "
                 "или первой строкой стандартного ввода (--password-stdin), никогда в командной строке.\n"},
};

// Splits on LF and drops one trailing CR per line, so LF and CR LF files give the same lines. A
// last line without LF still counts, and a final LF adds no empty line: "a\r\nb\n" gives {"a",
// "b"}.
std::vector<std::string> SplitLines(const std::string& Text) {
    std::vector<std::string> Lines;
    std::istringstream In(Text);
    std::string Line;
    while (std::getline(In, Line)) {
        if (!Line.empty() && Line.back() == '\r')
            Line.pop_back();
        Lines.push_back(Line);
    }
    return Lines;
}

// The age is floored to whole minutes, and a negative age shows as 0. Under 60 minutes it is shown
// in minutes, under 2880 in hours, otherwise in days: 150 minutes gives "2 ч", 2880 minutes gives
// "2 дн".
std::string FormatAge(std::chrono::seconds Age) {
    const long long Minutes = std::max<long long>(0, Age.count() / 60);
    if (Minutes < 60)
        return std::to_string(Minutes) + " мин назад";
    if (Minutes < 48 * 60)
        return std::to_string(Minutes / 60) + " ч назад";
    return std::to_string(Minutes / (24 * 60)) + " дн назад";
}

// Shows bytes as mebibytes with one decimal: 1572864 bytes gives "1.5 МБ".
std::string FormatSize(long long Bytes) {
    char Text[32];
    std::snprintf(Text, sizeof(Text), "%.1f МБ", Bytes / 1048576.0);
    return Text;
}

// The last minute before Now in which the service was due to archive Base (a week back at most).
std::optional<TMoment> LastDue(const TFirebirdBase& Base, TMoment Now) {
    // Starts from the whole minute that holds Now and steps back from one minute before it, so the
    // current minute is never counted. The 11520 steps (eight days) cover every weekday at least
    // once. Each step is converted to local time before IsDue, because the schedule is kept as
    // local HH:MM and weekday.
    const auto Minute = std::chrono::floor<std::chrono::minutes>(Now);
    for (int Back = 1; Back <= 8 * 24 * 60; ++Back) {
        const TMoment At = Minute - std::chrono::minutes(Back);
        const LocalDateTime Local = Clock().ToLocal(At);
        if (Base.IsDue(FormatMinute(Local), Local.WeekDay))
            return At;
    }
    return std::nullopt;
}

// The question goes to standard output and the answer comes from standard input, so both must be
// terminals.
bool IsTerminal() {
    return ::isatty(STDIN_FILENO) && ::isatty(STDOUT_FILENO);
}

} // namespace

// Builds one tab-separated line: number from 1, on/off, description, next run, then the last name
// ListArchives gives, with its age and size.
static std::string DescribeBase(int Position, const TFirebirdBase& Base) {
    std::string Line = std::to_string(Position + 1) + "\t" + (Base.Active ? "вкл" : "выкл") + "\t" + Base.Description;
    const TMoment Now = Clock().Moment();
    Line += "\t" + NextRunText(Base, Clock().ToLocal(Now));
    std::vector<std::string> Archives;
    // An exception here leaves Archives empty, so the line says there are no archives instead of
    // failing the whole status.
    try {
        Archives = ListArchives(Base.ArchiveBaseName());
    } catch (const std::exception&) {
        // An archive directory that cannot be read has no archives to show.
    }
    std::optional<TMoment> Newest;
    if (Archives.empty()) {
        Line += "\tархивов нет";
    } else {
        // Archive names are relative to the directory that holds ArchiveBaseName.
        const std::string File =
            (std::filesystem::path(Base.ArchiveBaseName()).parent_path() / Archives.back()).string();
        struct stat Info {};
        Line += "\tпоследний архив: " + Archives.back();
        // The file's modification time stands for the archive's time. When stat fails, the age and
        // size are left out and Newest stays empty, so the schedule check below treats the base as
        // having no archive.
        if (::stat(File.c_str(), &Info) == 0) {
            Newest = std::chrono::system_clock::from_time_t(Info.st_mtime);
            Line += " (" + FormatAge(std::chrono::duration_cast<std::chrono::seconds>(Now - *Newest)) + ", " +
                    FormatSize(Info.st_size) + ")";
        }
    }
    // The service has an hour to finish a due backup; after that a missing archive is worth a mark.
    const std::optional<TMoment> Due = LastDue(Base, Now);
    // Worked case: due at 13:30 with the newest archive from 23:05 the day before. At 14:10 there
    // is no mark yet; at 14:45 the mark appears. Only the latest due minute is checked.
    if (Due && Now - *Due >= std::chrono::hours(1) && (!Newest || *Newest < *Due))
        Line += "\t!! архив не создан по расписанию";
    return Line;
}

TCtl::TCtl(std::string Directory) : Directory_(std::move(Directory)) {}

// Writes to standard error with a pointer to --help and returns CtlUsage, so callers can simply
// return Usage(...).
int TCtl::Usage(const std::string& Message) {
    std::cerr << "kelvaractl: " << Message << "\nПодробнее: kelvaractl --help\n";
    return CtlUsage;
}

// --yes and -y are taken from any position and removed before the command is picked, so "remove 3
// --yes" also works.
int TCtl::Run(const std::vector<std::string>& AllArgs) {
    std::vector<std::string> Args;
    for (const std::string& Arg : AllArgs) {
        if (Arg == "--yes" || Arg == "-y")
            Yes_ = true;
        else
            Args.push_back(Arg);
    }
    if (Args.empty())
        return Usage("не указана команда.");
    // The first remaining argument is the command; the rest go to its method.
    const std::string Command = Args.front();
    Args.erase(Args.begin());
    if (Command == "--help" || Command == "-h" || Command == "help") {
        std::cout << HelpText;
        return CtlOk;
    }
    if (Command == "--version") {
        std::cout << "kelvaractl " << GetFileVersionText(ProgramPath()) << "\n";
        return CtlOk;
    }
    // Per-command help is printed only when --help or -h directly follows the command.
    for (const TCommandHelp& Help : CommandHelp)
        if (Command == Help.Name && !Args.empty() && (Args.front() == "--help" || Args.front() == "-h")) {
            std::cout << Help.Text;
            return CtlOk;
        }
    // status and list accept no arguments; anything extra is a usage error, not ignored.
    if (Command == "status")
        return Args.empty() ? Status() : Usage("команда status не принимает аргументов.");
    if (Command == "list")
        return Args.empty() ? List() : Usage("команда list не принимает аргументов.");
    if (Command == "enable" || Command == "disable")
        return SetActive(Args, Command == "enable");
    if (Command == "remove")
        return Remove(Args);
    if (Command == "service")
        return Service(Args);
    if (Command == "journal")
        return Journal(Args);
    if (Command == "add")
        return AddOrEdit(Args, false);
    if (Command == "edit")
        return AddOrEdit(Args, true);
    if (Command == "settings")
        return Settings(Args);
    if (Command == "backup" || Command == "restore" || Command == "validate" || Command == "optimize" ||
        Command == "script")
        return Operation(Command, Args);
    // Anything not matched above ends as a usage error that names the command.
    return Usage("неизвестная команда: " + Command);
}

// strtol reads base 10. An empty text, trailing characters or a value below 1 are usage errors; a
// value above Count is a failure. With 5 records, "3" gives 2, "0" or "3x" give usage, and "7"
// gives failure. An overflowing number saturates and so counts as too large.
int TCtl::ParseNumber(const std::string& Text, std::size_t Count, int& Status) {
    char* End = nullptr;
    const long Number = std::strtol(Text.c_str(), &End, 10);
    if (Text.empty() || *End || Number < 1) {
        Status = Usage("номер базы должен быть целым числом от 1: " + Text);
        return -1;
    }
    if (static_cast<std::size_t>(Number) > Count) {
        std::cerr << "kelvaractl: базы с номером " << Number << " нет (зарегистрировано: " << Count << ").\n";
        Status = CtlFailed;
        return -1;
    }
    return static_cast<int>(Number - 1);
}

// Yes_ is checked first, so scripts with --yes never need a terminal.
bool TCtl::Confirm(const std::string& Question, bool DefaultYes) {
    if (Yes_)
        return true;
    if (!IsTerminal()) {
        std::cerr << "kelvaractl: " << Question
                  << "\nНет терминала для ответа: повторите команду с --yes. Ничего не "
                     "изменено.\n";
        return false;
    }
    // The capital letter in the prompt marks the answer an empty line picks.
    std::cout << Question << (DefaultYes ? " [Д/н] " : " [д/Н] ") << std::flush;
    std::string Answer;
    // End of input counts as No.
    if (!std::getline(std::cin, Answer))
        return false;
    if (Answer.empty())
        return DefaultYes;
    // Takes one byte, or two when the first byte has its high bit set, which is enough for the
    // two-byte UTF-8 letters "д" and "Д". Only the first letter matters, so "yes", "да" and "Да"
    // all accept.
    const std::string First = Answer.substr(0, Answer[0] & 0x80 ? 2 : 1);
    return First == "y" || First == "Y" || First == "д" || First == "Д";
}

// Prints the service state first, then one DescribeBase line per registered base.
int TCtl::Status() {
    const TServiceView View = ReadServiceView();
    std::cout << View.StatusText << "\n";
    TFirebirdBaseList Bases(true, (std::filesystem::path(Directory_) / BaseFileTitle).string());
    if (Bases.Items.empty()) {
        std::cout << "Зарегистрированных баз данных нет.\n";
        return CtlOk;
    }
    for (std::size_t N = 0; N < Bases.Items.size(); ++N)
        std::cout << DescribeBase(static_cast<int>(N), *Bases.Items[N]) << "\n";
    return CtlOk;
}

// Prints one line per base: number from 1, on/off, description and database file, tab-separated
// for scripts.
int TCtl::List() {
    TFirebirdBaseList Bases(true, (std::filesystem::path(Directory_) / BaseFileTitle).string());
    for (std::size_t N = 0; N < Bases.Items.size(); ++N) {
        const TFirebirdBase& Base = *Bases.Items[N];
        std::cout << N + 1 << "\t" << (Base.Active ? "вкл" : "выкл") << "\t" << Base.Description << "\t" << Base.DBFile
                  << "\n";
    }
    return CtlOk;
}

// Exactly one argument, the base number, is accepted.
int TCtl::SetActive(const std::vector<std::string>& Args, bool Active) {
    if (Args.size() != 1)
        return Usage("укажите номер базы.");
    TFirebirdBaseList Bases(true, (std::filesystem::path(Directory_) / BaseFileTitle).string());
    int Status = CtlOk;
    const int N = ParseNumber(Args[0], Bases.Items.size(), Status);
    if (N < 0)
        return Status;
    try {
        // SaveActiveFlag reports its errors as exceptions; these become a failure status with the
        // message.
        SaveActiveFlag(*Bases.Items[N], Active);
    } catch (const std::exception& Error) {
        std::cerr << "kelvaractl: " << Error.what() << "\n";
        return CtlFailed;
    }
    std::cout << (Active ? "Автоархивация включена: " : "Автоархивация выключена: ") << Bases.Items[N]->Description
              << "\n";
    return CtlOk;
}

// Removal asks with No as the default, so an empty answer on a terminal keeps the record.
int TCtl::Remove(const std::vector<std::string>& Args) {
    if (Args.size() != 1)
        return Usage("укажите номер базы.");
    const std::string FileName = (std::filesystem::path(Directory_) / BaseFileTitle).string();
    TFirebirdBaseList Bases(true, FileName);
    int Status = CtlOk;
    const int N = ParseNumber(Args[0], Bases.Items.size(), Status);
    if (N < 0)
        return Status;
    if (!Confirm(RemoveQuestion(Bases.Items[N]->Description), false))
        return CtlFailed;
    // RemoveBaseRecord gets read-only pointers to the loaded records, plus the position and file
    // name. It may refuse for lack of access or because the file changed since loading, and the
    // command then fails with that text.
    std::vector<const TFirebirdBase*> Records;
    for (const auto& Base : Bases.Items)
        Records.push_back(Base.get());
    switch (RemoveBaseRecord(Records, static_cast<std::size_t>(N), FileName)) {
    case TRemoveResult::NoAccess:
        std::cerr << "kelvaractl: " << NoConfigAccessText << "\n";
        return CtlFailed;
    case TRemoveResult::Changed:
        std::cerr << "kelvaractl: " << ConfigChangedText << "\n";
        return CtlFailed;
    case TRemoveResult::Removed:
        break;
    }
    // The description still comes from the in-memory list, which the call above took only as const
    // pointers.
    std::cout << "Регистрация удалена: " << Bases.Items[N]->Description << "\n";
    return CtlOk;
}

// Exactly one action word is accepted; it is mapped to TServiceCommand before anything runs.
int TCtl::Service(const std::vector<std::string>& Args) {
    if (Args.size() != 1)
        return Usage("укажите действие: install, uninstall, start или stop.");
    TServiceCommand Command;
    if (Args[0] == "install")
        Command = TServiceCommand::Install;
    else if (Args[0] == "uninstall")
        Command = TServiceCommand::Uninstall;
    else if (Args[0] == "start")
        Command = TServiceCommand::Start;
    else if (Args[0] == "stop")
        Command = TServiceCommand::Stop;
    else
        return Usage("неизвестное действие службы: " + Args[0]);
    // The result text depends on the command, so failure and success messages come from the same
    // command value.
    if (!RunServiceCommand(Command, Directory_)) {
        std::cerr << ServiceCommandFailureText(Command) << "\n";
        return CtlFailed;
    }
    std::cout << ServiceCommandSuccessText(Command) << "\n";
    return CtlOk;
}

// A Count of -1 means all lines; -n sets it to a non-negative number.
int TCtl::Journal(const std::vector<std::string>& Args) {
    long Count = -1;
    bool Follow = false;
    for (std::size_t N = 0; N < Args.size(); ++N) {
        if (Args[N] == "-f" || Args[N] == "--follow") {
            Follow = true;
        } else if (Args[N] == "-n" && N + 1 < Args.size()) {
            char* End = nullptr;
            Count = std::strtol(Args[N + 1].c_str(), &End, 10);
            if (Args[N + 1].empty() || *End || Count < 0)
                return Usage("после -n нужно число строк.");
            ++N;
        } else {
            return Usage("неизвестный параметр команды journal: " + Args[N]);
        }
    }
    const std::string FileName = (std::filesystem::path(Directory_) / JournalFileTitle).string();
    std::string Text;
    std::vector<std::string> Lines;
    // An unreadable journal is fatal only without -f; with -f the command starts from no lines and
    // waits for the file.
    if (ReadWholeFile(FileName, Text))
        Lines = SplitLines(Text);
    else if (!Follow) {
        std::cerr << "kelvaractl: журнал не найден или не читается: " << FileName << "\n";
        return CtlFailed;
    }
    // With 100 lines, "-n 10" gives First 90, "-n 200" gives 0, and "-n 0" gives 100, so nothing
    // is printed.
    const std::size_t First = Count < 0 || static_cast<std::size_t>(Count) >= Lines.size()
                                  ? 0
                                  : Lines.size() - static_cast<std::size_t>(Count);
    for (std::size_t N = First; N < Lines.size(); ++N)
        std::cout << Lines[N] << "\n";
    std::cout << std::flush;
    // The service replaces the file whole and keeps only its newest part: new lines are those after the last
    // lines already printed, found again in the new file.
    while (Follow) {
        // The file is polled every 500 ms. An unreadable file or unchanged text is skipped, and
        // Text keeps the last content seen.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        std::string Now;
        if (!ReadWholeFile(FileName, Now) || Now == Text)
            continue;
        Text = Now;
        const std::vector<std::string> Fresh = SplitLines(Now);
        std::size_t Start = 0;
        // Uses up to the last three printed lines as an anchor and searches Fresh from its end
        // backward. Start lands just after the match: with "X Y Z" printed and a new file "... X Y
        // Z A B", only A and B print. Without a match, or with no lines yet, Start stays 0 and the
        // whole new file is printed. The At == Tail stop keeps the unsigned counter from going
        // below Tail.
        const std::size_t Tail = std::min<std::size_t>(Lines.size(), 3);
        if (Tail > 0)
            for (std::size_t At = Fresh.size(); At >= Tail; --At) {
                if (std::equal(Lines.end() - static_cast<long>(Tail), Lines.end(),
                               Fresh.begin() + static_cast<long>(At - Tail))) {
                    Start = At;
                    break;
                }
                if (At == Tail)
                    break;
            }
        for (std::size_t N = Start; N < Fresh.size(); ++N)
            std::cout << Fresh[N] << "\n";
        std::cout << std::flush;
        // The next anchor is taken from the file just read.
        Lines = Fresh;
    }
    // Reached only without -f; the follow loop has no exit of its own.
    return CtlOk;
}

} // namespace Kelvara
