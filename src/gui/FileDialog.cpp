/*
 * Sends every open, save and folder request through one shared object that tests can preload with
 * answers. Each Get method first calls TakeNext, which counts the call, records the title and
 * filter, and pops the oldest queued name. Only when the queue is empty does Qt's own non-native
 * dialog open, with its filter converted by ToQtFilter.
 */
#include "FileDialog.h"

#include <QFileDialog>

namespace Kelvara {

// A function-local static built on first use; all callers share its queue and counters.
TFileDialog& TFileDialog::Instance() {
    static TFileDialog Dialog;
    return Dialog;
}

// Example: "Base (*.fdb)|*.fdb|All|*.*;;" gives "Base (*.fdb);;All (*.*)". The first description
// is kept as it is because it already ends with its patterns, and the empty patterns after "*.*"
// are skipped. A trailing description without patterns is dropped, and an empty Filter gives an
// empty string.
QString TFileDialog::ToQtFilter(const QString& Filter) {
    const QStringList Parts = Filter.split('|');
    QStringList Entries;
    for (int N = 0; N + 1 < Parts.size(); N += 2) {
        const QString Description = Parts[N].trimmed();
        const QString Patterns = Parts[N + 1].split(';', Qt::SkipEmptyParts).join(' ');
        if (Description.endsWith(")") && Description.contains("(" + Patterns + ")"))
            Entries << Description;
        else
            Entries << Description + " (" + Patterns + ")";
    }
    return Entries.join(";;");
}

bool TFileDialog::TakeNext(const QString& Title, const QString& Filter, QString& Name) {
    // Counted before the queue is checked, so dialogs that really open are counted as well.
    ++Calls_;
    LastTitle_ = Title;
    LastFilter_ = Filter;
    if (Next_.isEmpty())
        return false;
    // A queued "" comes back as is, and callers take it as a cancelled dialog.
    Name = Next_.takeFirst();
    return true;
}

void TFileDialog::SetNextFileName(const QString& Name) {
    Next_ << Name;
}

QString TFileDialog::GetOpenFileName(QWidget* Parent, const QString& Title, const QString& Start,
                                     const QString& Filter) {
    QString Name;
    if (TakeNext(Title, Filter, Name))
        return Name;
    return QFileDialog::getOpenFileName(Parent, Title, Start, ToQtFilter(Filter), nullptr,
                                        QFileDialog::DontUseNativeDialog);
}

QString TFileDialog::GetSaveFileName(QWidget* Parent, const QString& Title, const QString& Start,
                                     const QString& Filter) {
    QString Name;
    if (TakeNext(Title, Filter, Name))
        return Name;
    return QFileDialog::getSaveFileName(Parent, Title, Start, ToQtFilter(Filter), nullptr,
                                        QFileDialog::DontUseNativeDialog);
}

QString TFileDialog::GetExistingDirectory(QWidget* Parent, const QString& Title, const QString& Start) {
    QString Name;
    if (TakeNext(Title, QString(), Name))
        return Name;
    return QFileDialog::getExistingDirectory(Parent, Title, Start,
                                             QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
}

} // namespace Kelvara
