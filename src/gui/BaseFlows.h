#pragma once

// What the registration and settings dialogs check, decide and write, without widgets, so that the command-line
// program runs the very same code: the input checks in their order, the time list, the final save of a
// registration with its way back, the settings save, and when the service will next archive a database.

#include "Clock.h"
#include "DataU.h"
#include "Opener.h"

#include <optional>
#include <string>
#include <vector>

namespace Kelvara {

// Limits that the user types against, in characters as the user sees them (Unicode code points of the UTF-8
// text), not bytes.
inline constexpr std::size_t DescriptionLimit = 32;
inline constexpr std::size_t PasswordLimit = 32;
// Number of Unicode characters of a UTF-8 text (the bytes that begin one).
std::size_t CharCount(const std::string& Utf8);

// ---- the registration

inline constexpr char BaseFileFilter[] = "База Firebird (*.fdb)|*.fdb|Все файлы|*.*";
inline constexpr char BaseFileDialogTitle[] = "Открыть базу данных";
inline constexpr char BackupDirDialogTitle[] = "Выбор папки для хранения архивов";
inline constexpr char DuplicateTimeText[] = "Такое время архивации уже существует в списке.";
inline constexpr char NoTimeSelectedText[] = "Необходимо выбрать нужное время для удаления его из списка.";

// The fields of the registration dialog, in the order their checks run.
enum class TBaseField { Description, BaseFile, BackupDir };

struct TInputFailure {
    int Field = 0; // a TBaseField or a TSettingField
    std::string Message;
};

// What a new registration starts with: off, 20 archives kept, no ZIP, Monday to Friday at 13:30 and 23:00. The
// registration dialog shows it when it opens for a new database; kelvaractl's "add" starts from it.
void InitialBaseValues(TFirebirdBase& Values);

// The checks of the registration's OK before the test connection, in their order. Trims the blanks around
// Values.Description first (the dialog shows the trimmed text). The first failure is returned; none: all pass.
std::optional<TInputFailure> CheckBaseInput(TFirebirdBase& Values);

// Copies what the dialog edits (Active, Description, DBFile, ArcDir, DoZIP, ArcFileCount, the days, the times)
// from one record to another; Index and FileName stay.
void CopyBaseFields(const TFirebirdBase& From, TFirebirdBase& To);

// The end of a successful OK: the values go into Base, a new record takes the next free Index, the record's section
// is saved, and only then the list shows it (appended and selected when new, the selected entry updated when not).
// When the save fails, Base gets back every value it had, the list is not touched, the file stays as it was, and
// the save's error is thrown on.
void CommitBase(TBaseListView& List, TFirebirdBase& Base, const TFirebirdBase& Values, bool EditMode);

// After the database file dialog: a confirmed absolute local path fills an empty archive directory with its own
// directory (with a trailing "/"); any other confirmed name is replaced by an empty one. A cancelled dialog keeps
// Name as it came.
void AfterBaseFileDialog(std::string& Name, bool Confirmed, std::string& BackupDir);

// "HH:mm" of a time of day.
std::string FormatBackupTime(int Hour, int Minute);
// Adds Time to the ascending list Times in its place; false (list unchanged) when it is there already.
bool AddBackupTime(std::vector<std::string>& Times, const std::string& Time);

// ---- when the service will next archive the record

struct TNextRun {
    int DaysAhead = 0; // 0 = today .. 7 = the same weekday next week
    int WeekDay = 0;   // 0 = Sunday .. 6 = Saturday
    std::string Time;  // "HH:mm"
};

// The first minute after Now (the present minute is over for the service) in which IsDue would hold: none when
// automatic archiving is off, no day is ticked or no entry is a time the service can meet.
std::optional<TNextRun> NextRun(const TFirebirdBase& Base, const LocalDateTime& Now);
// The line under the timetable.
std::string NextRunText(const TFirebirdBase& Base, const LocalDateTime& Now);

// ---- the server settings

inline constexpr char LibraryFilter[] = "Клиентская библиотека  (*.so*)|*.so*";
inline constexpr char LibraryDialogTitle[] = "Открыть клиентскую библиотеку";

enum class TSettingField { LibraryName, Password };

// The checks of the settings' OK in their order: the library (a name with a "/" must be an existing file; a bare
// name is left to the library loader), then the password.
std::optional<TInputFailure> CheckSettingInput(const std::string& LibraryName, const std::string& Password);

// Puts both values into Setting and saves it. When the save fails, Setting gets its old values back and the
// error is thrown on.
void SaveSetting(TSetting& Setting, const std::string& LibraryName, const std::string& Password);

} // namespace Kelvara
