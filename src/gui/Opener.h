#pragma once

#include <string>

namespace Kelvara {

class TFirebirdBase;

// What the main window's commands open. The window decides whether a command may run (a selected entry, the
// warnings) and which record and caption go along; the opener creates the dialog, shows it modally over the
// main window and frees it. Tests install one that records the calls.
class TDialogOpener {
public:
    virtual ~TDialogOpener() = default;
    // The registration dialog for Base. EditMode false: Base is a new empty record that the caller owns, and the
    // dialog's fields keep their initial values; true: the dialog copies Base into its fields first. True when
    // the dialog ended with OK (it has then put Base into the list and saved it).
    virtual bool OpenBase(TFirebirdBase& Base, bool EditMode, const std::string& Caption) = 0;
    virtual void OpenBackup(TFirebirdBase& Base, const std::string& Caption) = 0;
    // Base is null when no entry is selected.
    virtual void OpenRestore(TFirebirdBase* Base, const std::string& Caption) = 0;
    virtual void OpenValidation(TFirebirdBase& Base, const std::string& Caption) = 0;
    virtual void OpenOptimization(TFirebirdBase& Base, const std::string& Caption) = 0;
    virtual void OpenScript(TFirebirdBase& Base, const std::string& Caption) = 0;
    virtual void OpenSetting(const std::string& Caption) = 0;
};

// The list of the main window as the registration dialog sees it.
class TBaseListView {
public:
    virtual ~TBaseListView() = default;
    // Number of entries now in the list; a new record takes it as its Index.
    virtual int EntryCount() const = 0;
    // IsNew: sets Base.Index to EntryCount() and appends an entry; otherwise updates the selected entry. The entry
    // shows Base's check mark, Description and DBFile and refers to Base. Select: the entry becomes the selected
    // one with the focus mark.
    virtual void ShowBaseItem(TFirebirdBase& Base, bool IsNew, bool Select) = 0;
    // Another program changed the database file since the list was read: the list is read again as soon as the
    // dialog that found it has closed.
    virtual void ListChangedElsewhere() {}
};

} // namespace Kelvara
