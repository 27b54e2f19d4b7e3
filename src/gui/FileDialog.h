#pragma once

#include <QString>
#include <QStringList>

class QWidget;

namespace Kelvara {

// The file and folder dialogs of the program, all through one place. A test sets the names that the next
// dialogs return ("" = the user cancelled) and no real dialog ever opens.
class TFileDialog {
public:
    static TFileDialog& Instance();

    // Filter as the dialogs are designed: "Description|patterns|Description|patterns", patterns split by ";".
    QString GetOpenFileName(QWidget* Parent, const QString& Title, const QString& Start, const QString& Filter);
    // Asks before an existing file is overwritten.
    QString GetSaveFileName(QWidget* Parent, const QString& Title, const QString& Start, const QString& Filter);
    QString GetExistingDirectory(QWidget* Parent, const QString& Title, const QString& Start);

    // For tests only: the next dialog returns Name without showing anything; "" = cancelled.
    void SetNextFileName(const QString& Name);
    // For tests only: how many dialogs were asked for, and the title and filter of the last one.
    int Calls() const { return Calls_; }
    QString LastTitle() const { return LastTitle_; }
    QString LastFilter() const { return LastFilter_; }

    // "Desc|*.a;*.b|Other|*.c" -> "Desc (*.a *.b);;Other (*.c)"; a description that already ends with the
    // patterns in brackets is kept as it is.
    static QString ToQtFilter(const QString& Filter);

private:
    bool TakeNext(const QString& Title, const QString& Filter, QString& Name);

    QStringList Next_;
    int Calls_ = 0;
    QString LastTitle_;
    QString LastFilter_;
};

} // namespace Kelvara
