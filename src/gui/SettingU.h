#pragma once

#include "DataU.h"

#include <QDialog>

#include <memory>

namespace Ui {
class TfrmSetting;
}

namespace Kelvara {

// The server settings dialog: the client library and the SYSDBA password of Setting. Setting changes only when
// OK has saved the file; Cancel, Escape and the close box leave it and the file as they were.
class TfrmSetting : public QDialog {
    Q_OBJECT
public:
    // Setting is not owned and must outlive the dialog.
    explicit TfrmSetting(TSetting& Setting, QWidget* Parent = nullptr);
    ~TfrmSetting() override;

public slots:
    void btnOkClick();
    void cbShowPasswordClick();

private:
    void FormCreate();

    std::unique_ptr<Ui::TfrmSetting> Ui_;
    TSetting& Setting_;
};

} // namespace Kelvara
