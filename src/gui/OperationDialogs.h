#pragma once

// The five operation dialogs of the management program: backup, restore, validation, optimization and script.

#include "OperationDialog.h"

#include <memory>

namespace Ui {
class TfrmBackupBase;
class TfrmRestoreBase;
class TfrmValidationBase;
class TfrmOptimizationBase;
class TfrmScriptBase;
} // namespace Ui

namespace Kelvara {

// Manual backup of Base into a file chosen in a save dialog; proposes a fresh date-stamped name.
class TfrmBackupBase : public TOperationDialog {
    Q_OBJECT
public:
    explicit TfrmBackupBase(Tdm& dm, QWidget* Parent = nullptr);
    ~TfrmBackupBase() override;

public slots:
    void btnOkClick();

protected:
    void FormShow() override;

private:
    void edBackupFileAfterDialog(QString& Name, bool& Action);
    std::unique_ptr<Ui::TfrmBackupBase> Ui_;
};

// Restore of any backup file (or a ZIP archive of the service) into any database file.
class TfrmRestoreBase : public TOperationDialog {
    Q_OBJECT
public:
    explicit TfrmRestoreBase(Tdm& dm, QWidget* Parent = nullptr);
    ~TfrmRestoreBase() override;

public slots:
    void btnOkClick();

protected:
    void FormShow() override;

private:
    void edBackupFileAfterDialog(QString& Name, bool& Action);
    std::unique_ptr<Ui::TfrmRestoreBase> Ui_;
};

// Validation of Base through the server's repair service.
class TfrmValidationBase : public TOperationDialog {
    Q_OBJECT
public:
    explicit TfrmValidationBase(Tdm& dm, QWidget* Parent = nullptr);
    ~TfrmValidationBase() override;

public slots:
    void btnOkClick();

private:
    std::unique_ptr<Ui::TfrmValidationBase> Ui_;
};

// Rebuild of Base in place: backup into a temporary file, restore over the database, check.
class TfrmOptimizationBase : public TOperationDialog {
    Q_OBJECT
public:
    explicit TfrmOptimizationBase(Tdm& dm, QWidget* Parent = nullptr);
    ~TfrmOptimizationBase() override;

public slots:
    void btnOkClick();

private:
    std::unique_ptr<Ui::TfrmOptimizationBase> Ui_;
};

// Run of an SQL script file on Base, with the preview of the chosen file.
class TfrmScriptBase : public TOperationDialog {
    Q_OBJECT
public:
    explicit TfrmScriptBase(Tdm& dm, QWidget* Parent = nullptr);
    ~TfrmScriptBase() override;

public slots:
    void btnOkClick();

private:
    void edScriptFileAfterDialog(QString& Name, bool& Action);
    std::unique_ptr<Ui::TfrmScriptBase> Ui_;
};

} // namespace Kelvara
