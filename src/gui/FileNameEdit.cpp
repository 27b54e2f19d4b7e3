/*
 * Builds a name field from a read-only line edit and a browse button. The button runs Browse,
 * which picks a start folder, opens the TFileDialog method that matches Kind_, lets AfterDialog
 * adjust or veto the result, and stores it with SetFileName, which signals only real changes.
 */
#include "FileNameEdit.h"

#include "FileDialog.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QToolButton>

namespace Kelvara {

TFileNameEdit::TFileNameEdit(QWidget* Parent)
    : QWidget(Parent), Edit_(new QLineEdit(this)), Button_(new QToolButton(this)) {
    auto* Layout = new QHBoxLayout(this);
    Layout->setContentsMargins(0, 0, 0, 0);
    Layout->setSpacing(2);
    // Read-only still lets the user select and copy the name; typing and pasting are refused.
    Edit_->setReadOnly(true);
    Edit_->setObjectName("Name");
    Button_->setObjectName("Browse");
    Button_->setText("...");
    Button_->setToolTip("Выбрать");
    Layout->addWidget(Edit_, 1);
    Layout->addWidget(Button_);
    setFocusProxy(Edit_);
    connect(Button_, &QToolButton::clicked, this, &TFileNameEdit::Browse);
}

QString TFileNameEdit::FileName() const {
    return Edit_->text();
}

// Setting the same text again emits nothing; the cursor goes to 0 so a long name shows its start.
void TFileNameEdit::SetFileName(const QString& Name) {
    if (Edit_->text() == Name)
        return;
    Edit_->setText(Name);
    Edit_->setCursorPosition(0);
    emit FileNameChanged(Name);
}

void TFileNameEdit::Browse() {
    const QString Current = FileName();
    QString Start = Current;
    // Open starts in the folder of the current file, e.g. "/db/a.fdb" starts in "/db". Save and
    // Directory start at the current name itself, and an empty field starts at InitialDir_.
    if (Kind_ == TKind::Open && !Current.isEmpty())
        Start = QFileInfo(Current).absolutePath();
    if (Current.isEmpty())
        Start = InitialDir_;
    TFileDialog& Dialog = TFileDialog::Instance();
    QString Name;
    switch (Kind_) {
    case TKind::Open:
        Name = Dialog.GetOpenFileName(this, Title_, Start, Filter_);
        break;
    case TKind::Save:
        Name = Dialog.GetSaveFileName(this, Title_, Start, Filter_);
        break;
    case TKind::Directory:
        Name = Dialog.GetExistingDirectory(this, Title_, Start);
        break;
    }
    bool Action = !Name.isEmpty();
    if (AfterDialog)
        AfterDialog(Name, Action);
    // With Action cleared, the field keeps its text and no signal is sent.
    if (Action)
        SetFileName(Name);
}

} // namespace Kelvara
