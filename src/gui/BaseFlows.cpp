/*
 * The widget-free logic behind the registration and settings dialogs. The field checks return the
 * first failing field with its message, the time list is kept free of duplicates, and both saves
 * put the old values back when writing fails. NextRun parses and sorts the "HH:mm" entries, then
 * walks forward day by day over the ticked weekdays. NextRunText turns its result, or the reason
 * there is none, into the line shown under the timetable.
 */
#include "BaseFlows.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace Kelvara {

namespace {

// Only space, tab, CR and LF are trimmed, from both ends: "  a b \n" gives "a b", and an all-blank
// text gives an empty one, which CheckBaseInput then refuses.
std::string TrimBlanks(const std::string& Text) {
    const auto IsBlank = [](char C) { return C == ' ' || C == '\t' || C == '\r' || C == '\n'; };
    std::size_t Begin = 0, End = Text.size();
    while (Begin < End && IsBlank(Text[Begin]))
        ++Begin;
    while (End > Begin && IsBlank(Text[End - 1]))
        --End;
    return Text.substr(Begin, End - Begin);
}

// An empty name is refused before the filesystem is asked; with the error_code overload an
// unreadable path does not throw and simply counts as no file.
bool IsRegularFile(const std::string& Name) {
    std::error_code Error;
    return !Name.empty() && std::filesystem::is_regular_file(Name, Error);
}

bool IsDirectory(const std::string& Name) {
    std::error_code Error;
    return !Name.empty() && std::filesystem::is_directory(Name, Error);
}

// Minutes since midnight of an entry the service can meet ("HH:mm", 00:00 to 23:59), or -1.
int EntryMinutes(const std::string& Entry) {
    // Digit is only called after the length test has passed, so Entry[N] stays inside the string.
    const auto Digit = [&](std::size_t N) { return Entry[N] >= '0' && Entry[N] <= '9'; };
    if (Entry.size() != 5 || Entry[2] != ':' || !Digit(0) || !Digit(1) || !Digit(3) || !Digit(4))
        return -1;
    // "07:45" gives 7*60+45 = 465; "24:00", "7:45" and "12:60" give -1.
    const int Hour = (Entry[0] - '0') * 10 + (Entry[1] - '0');
    const int Minute = (Entry[3] - '0') * 10 + (Entry[4] - '0');
    return Hour < 24 && Minute < 60 ? Hour * 60 + Minute : -1;
}

// WeekDay must be 0 (Sunday) to 6, the range that NextRun's modulo produces.
bool DayFlag(const TFirebirdBase& Base, int WeekDay) {
    const bool Days[] = {Base.Sun, Base.Mon, Base.Tue, Base.Wed, Base.Thu, Base.Fri, Base.Sat};
    return Days[WeekDay];
}

} // namespace

// Counts each byte that is not a UTF-8 continuation byte (10xxxxxx): "Ab" gives 2, and a Cyrillic
// letter stored as two bytes gives 1.
std::size_t CharCount(const std::string& Utf8) {
    return static_cast<std::size_t>(
        std::count_if(Utf8.begin(), Utf8.end(), [](char C) { return (static_cast<unsigned char>(C) & 0xC0) != 0x80; }));
}

void InitialBaseValues(TFirebirdBase& Values) {
    Values.Active = false;
    Values.DoZIP = false;
    Values.ArcFileCount = 20;
    Values.Mon = Values.Tue = Values.Wed = Values.Thu = Values.Fri = true;
    Values.Sat = Values.Sun = false;
    Values.BackupTimes = {"13:30", "23:00"};
}

// The checks stop at the first failure, so the dialog can focus the topmost bad field; the trimmed
// description stays in Values even when a later check fails.
std::optional<TInputFailure> CheckBaseInput(TFirebirdBase& Values) {
    Values.Description = TrimBlanks(Values.Description);
    if (Values.Description.empty())
        return TInputFailure{static_cast<int>(TBaseField::Description), "Введите описание базы данных."};
    if (!IsRegularFile(Values.DBFile))
        return TInputFailure{static_cast<int>(TBaseField::BaseFile), "Файл базы данных не существует."};
    if (!IsDirectory(Values.ArcDir))
        return TInputFailure{static_cast<int>(TBaseField::BackupDir), "Путь для создаваемых архивов не существует."};
    return std::nullopt;
}

void CopyBaseFields(const TFirebirdBase& From, TFirebirdBase& To) {
    To.Active = From.Active;
    To.Description = From.Description;
    To.DBFile = From.DBFile;
    To.ArcDir = From.ArcDir;
    To.DoZIP = From.DoZIP;
    To.ArcFileCount = From.ArcFileCount;
    To.Mon = From.Mon;
    To.Tue = From.Tue;
    To.Wed = From.Wed;
    To.Thu = From.Thu;
    To.Fri = From.Fri;
    To.Sat = From.Sat;
    To.Sun = From.Sun;
    To.BackupTimes = From.BackupTimes;
}

void CommitBase(TBaseListView& List, TFirebirdBase& Base, const TFirebirdBase& Values, bool EditMode) {
    // Old and OldIndex keep all that Base had, so a failing save leaves it exactly as before.
    TFirebirdBase Old;
    CopyBaseFields(Base, Old);
    const int OldIndex = Base.Index;
    CopyBaseFields(Values, Base);
    // The index the list would give a new entry; the save needs it before the entry exists.
    if (!EditMode)
        Base.Index = List.EntryCount();
    try {
        Base.Save();
    } catch (...) {
        CopyBaseFields(Old, Base);
        Base.Index = OldIndex;
        throw;
    }
    // The list is touched only after Save has returned.
    List.ShowBaseItem(Base, !EditMode, true);
}

void AfterBaseFileDialog(std::string& Name, bool Confirmed, std::string& BackupDir) {
    if (!Confirmed)
        return;
    // Only an absolute path longer than "/" is kept: "/srv/db/a.fdb" fills an empty BackupDir with
    // "/srv/db/", and a BackupDir that is already set stays.
    if (Name.size() > 1 && Name.front() == '/') {
        if (BackupDir.empty())
            BackupDir = Name.substr(0, Name.rfind('/') + 1);
    } else {
        Name.clear();
    }
}

std::string FormatBackupTime(int Hour, int Minute) {
    char Text[8];
    // The modulo keeps each part to two digits so the text fits in Text; 9 and 5 give "09:05".
    std::snprintf(Text, sizeof Text, "%02d:%02d", Hour % 24, Minute % 60);
    return Text;
}

bool AddBackupTime(std::vector<std::string>& Times, const std::string& Time) {
    if (std::find(Times.begin(), Times.end(), Time) != Times.end())
        return false;
    // Zero-padded "HH:mm" strings sort as the times do, so upper_bound finds the place by time:
    // "09:00" goes between "08:30" and "13:30".
    Times.insert(std::upper_bound(Times.begin(), Times.end(), Time), Time);
    return true;
}

std::optional<TNextRun> NextRun(const TFirebirdBase& Base, const LocalDateTime& Now) {
    if (!Base.Active)
        return std::nullopt;
    std::vector<int> Minutes;
    // An entry the service cannot meet is dropped instead of failing the whole timetable.
    for (const std::string& Entry : Base.BackupTimes)
        if (const int At = EntryMinutes(Entry); At >= 0)
            Minutes.push_back(At);
    std::sort(Minutes.begin(), Minutes.end());
    if (Minutes.empty())
        return std::nullopt;
    // A time equal to the present minute is not taken: at 13:30 sharp, the 13:30 entry counts as
    // over.
    const int NowMinutes = Now.Hour * 60 + Now.Minute;
    // Ahead goes up to 7, so when today is the only ticked day and its times are past, the same
    // weekday next week is found; on that pass any time counts. Friday 23:30 with Monday to Friday
    // at 13:30 and 23:00 gives 3 days ahead, Monday, "13:30".
    for (int Ahead = 0; Ahead <= 7; ++Ahead) {
        const int WeekDay = (Now.WeekDay + Ahead) % 7;
        if (!DayFlag(Base, WeekDay))
            continue;
        for (const int At : Minutes)
            if (Ahead > 0 || At > NowMinutes)
                return TNextRun{Ahead, WeekDay, FormatBackupTime(At / 60, At % 60)};
    }
    return std::nullopt;
}

std::string NextRunText(const TFirebirdBase& Base, const LocalDateTime& Now) {
    if (!Base.Active)
        return "Автоархивация выключена: служба не будет архивировать эту базу.";
    // The days are tested before NextRun is called, so the message can name the missing part of
    // the timetable.
    if (!Base.Sun && !Base.Mon && !Base.Tue && !Base.Wed && !Base.Thu && !Base.Fri && !Base.Sat)
        return "Не выбран ни один день недели: служба не будет архивировать эту базу.";
    const std::optional<TNextRun> Next = NextRun(Base, Now);
    if (!Next)
        return "Не задано время автоархивации: служба не будет архивировать эту базу.";
    // "в {weekday}" and "в следующий {weekday}" in the accusative, from Sunday on.
    static const char* const On[] = {"в воскресенье", "в понедельник", "во вторник", "в среду",
                                     "в четверг",     "в пятницу",     "в субботу"};
    static const char* const OnNext[] = {"в следующее воскресенье", "в следующий понедельник", "в следующий вторник",
                                         "в следующую среду",       "в следующий четверг",     "в следующую пятницу",
                                         "в следующую субботу"};
    std::string Day;
    // DaysAhead 7 is the same weekday a week on and takes the "next" wording; 2 to 6 take the
    // plain weekday.
    if (Next->DaysAhead == 0)
        Day = "сегодня";
    else if (Next->DaysAhead == 1)
        Day = "завтра";
    else if (Next->DaysAhead == 7)
        Day = OnNext[Next->WeekDay];
    else
        Day = On[Next->WeekDay];
    return "Следующая автоархивация: " + Day + " в " + Next->Time + ".";
}

std::optional<TInputFailure> CheckSettingInput(const std::string& LibraryName, const std::string& Password) {
    // A bare name is left to the loader to find; only a name with a "/" must be an existing file.
    if (LibraryName.empty() || (LibraryName.find('/') != std::string::npos && !IsRegularFile(LibraryName)))
        return TInputFailure{static_cast<int>(TSettingField::LibraryName), "Клиентская библиотека не найдена."};
    if (Password.empty())
        return TInputFailure{static_cast<int>(TSettingField::Password), "Введите пароль пользователя SYSDBA."};
    return std::nullopt;
}

void SaveSetting(TSetting& Setting, const std::string& LibraryName, const std::string& Password) {
    // The old values are kept so that a failed Save leaves Setting as it was before the call.
    const std::string OldLibrary = Setting.LibraryName;
    const std::string OldPassword = Setting.SYSDBAPassword;
    Setting.LibraryName = LibraryName;
    Setting.SYSDBAPassword = Password;
    try {
        Setting.Save();
    } catch (...) {
        Setting.LibraryName = OldLibrary;
        Setting.SYSDBAPassword = OldPassword;
        throw;
    }
}

} // namespace Kelvara
