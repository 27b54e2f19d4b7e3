#pragma once

// What the main window decides and writes, kept apart from the widgets so that the command-line program runs the
// very same code: the service view, the closing question, the removal of a registration and the check marks.

#include "DataU.h"
#include "Prompter.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Kelvara {

inline constexpr char ApplicationTitle[] = "Архиватор Firebird";
inline constexpr char KelvaraServiceName[] = "Kelvara";
inline constexpr char KelvaraServiceDisplayName[] = "Автоархиватор Firebird";
inline constexpr char ServiceProgramName[] = "KelvaraSvc";
// The product has no web site: its address is the documentation that the install step puts beside the programs.
inline constexpr char ProductAddress[] = "file:///opt/kelvara/README.md";
inline constexpr char NoConfigAccessText[] = "Нет доступа к файлу конфигурации: Kelvara.bse";

// "Служба для автоматической архивации баз данных Firebird - {ProductAddress}"
std::string KelvaraServiceDescription();

// ---- the service view

// What a refresh shows: the state label and which of the four service commands are enabled.
struct TServiceView {
    bool Installed = false;
    std::uint32_t State = 0;
    std::string StatusText;
    bool Running = false; // the label is green, otherwise dark red
    bool CanInstall = true, CanUninstall = true, CanStart = true, CanStop = true;
};

TServiceView MakeServiceView(bool Installed, std::uint32_t State);
// Asks the service-control layer about the service "Kelvara".
TServiceView ReadServiceView();
// The state label's text for a state of an installed service.
std::string ServiceStateText(std::uint32_t State);

enum class TServiceCommand { Install, Uninstall, Start, Stop };

// Runs one service command for "Kelvara"; the install registers ServiceProgramName from ProgramDir, its path
// in double quotes. Blocks until the init system has answered (a stop may wait for a running backup).
bool RunServiceCommand(TServiceCommand Command, const std::string& ProgramDir);
const char* ServiceCommandSuccessText(TServiceCommand Command);
const char* ServiceCommandFailureText(TServiceCommand Command);
// After a start or a stop the view keeps being refreshed until this holds (or the time is up).
bool ServiceCommandSettled(TServiceCommand Command, const TServiceView& View);

// ---- the closing question

struct TQuestion {
    std::string Text;
    TMsgIcon Icon = TMsgIcon::Question;
    TMsgButton Default = TMsgButton::No;
};

TQuestion ClosingQuestion(std::uint32_t ServiceState);

// ---- the list

// The warnings of the commands that need a selected entry, and the captions their dialogs get.
enum class TBaseCommand { Edit, Remove, Backup, Restore, Validation, Optimization, Script };
// Empty for the restore, which runs without a selection.
std::string NoSelectionWarning(TBaseCommand Command);
// The caption of the command's dialog for a record with this description.
std::string CommandCaption(TBaseCommand Command, const std::string& Description);
inline constexpr char RegisterCaption[] = "Зарегистрировать базу данных";
inline constexpr char SettingCaption[] = "Настройки сервера Firebird";

// "Удалить зарегистрированную базу \"{Description}\"?"
std::string RemoveQuestion(const std::string& Description);

enum class TRemoveResult {
    Removed,
    NoAccess, // the file is missing or cannot be written: "Нет доступа к файлу конфигурации: Kelvara.bse"
    Changed, // another program changed the file since it was read: nothing written, the list must be reloaded
};

// Removes the record at Position from the database file: under the configuration lock, the file is replaced at
// once by one holding the other records renumbered in list order (no file at all for none). Records themselves
// are not changed; the caller reloads the list.
TRemoveResult RemoveBaseRecord(const std::vector<const TFirebirdBase*>& Records, std::size_t Position,
                               const std::string& FileName);

// Sets Base.Active and saves the record. When the save fails, Active is put back and the error (EConfigChanged
// when another program changed the record) is thrown on.
void SaveActiveFlag(TFirebirdBase& Base, bool Active);

} // namespace Kelvara
