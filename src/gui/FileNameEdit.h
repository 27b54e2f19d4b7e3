#pragma once

#include <QWidget>

#include <functional>

class QLineEdit;
class QToolButton;

namespace Kelvara {

// A file or folder name field with a browse button. The name shows in a field that lets the user select and
// copy it but takes no typed or pasted text: a name comes only from the dialog behind the button (through
// TFileDialog) or from the program.
class TFileNameEdit : public QWidget {
    Q_OBJECT
public:
    enum class TKind { Open, Save, Directory };

    explicit TFileNameEdit(QWidget* Parent = nullptr);

    void SetKind(TKind Kind) { Kind_ = Kind; }
    TKind Kind() const { return Kind_; }
    // As the dialogs are designed: "Description|patterns|...".
    void SetFilter(const QString& Filter) { Filter_ = Filter; }
    void SetDialogTitle(const QString& Title) { Title_ = Title; }
    // Where the dialog starts while the field is empty.
    void SetInitialDir(const QString& Dir) { InitialDir_ = Dir; }
    QString InitialDir() const { return InitialDir_; }

    QString FileName() const;
    void SetFileName(const QString& Name);

    QLineEdit* Edit() const { return Edit_; }
    QToolButton* Button() const { return Button_; }

    // Runs after the dialog with the chosen name and whether the dialog was confirmed; it may change the name
    // before the field takes it, or clear Action to keep the field as it was.
    std::function<void(QString& Name, bool& Action)> AfterDialog;

public slots:
    // Opens the dialog; a confirmed name goes into the field.
    void Browse();

signals:
    void FileNameChanged(const QString& Name);

private:
    TKind Kind_ = TKind::Open;
    QString Filter_;
    QString Title_;
    QString InitialDir_;
    QLineEdit* Edit_;
    QToolButton* Button_;
};

// The same field for a folder.
class TDirectoryEdit : public TFileNameEdit {
    Q_OBJECT
public:
    explicit TDirectoryEdit(QWidget* Parent = nullptr) : TFileNameEdit(Parent) { SetKind(TKind::Directory); }
};

} // namespace Kelvara
