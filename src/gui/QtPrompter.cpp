/*
 * Shows the program's message boxes with QMessageBox and keeps the prompter the program uses.
 * Every box goes through ShowBox, which builds it on the application's thread, making a worker
 * thread wait for the answer. AppPrompter returns the installed prompter or, when none is
 * installed, the Qt one.
 */
#include "QtPrompter.h"

#include <QApplication>
#include <QMessageBox>
#include <QThread>

namespace Kelvara {

namespace {

QMessageBox::Icon ToQtIcon(TMsgIcon Icon) {
    switch (Icon) {
    case TMsgIcon::Error:
        return QMessageBox::Critical;
    case TMsgIcon::Warning:
        return QMessageBox::Warning;
    case TMsgIcon::Information:
        return QMessageBox::Information;
    case TMsgIcon::Question:
        return QMessageBox::Question;
    }
    // Reached only for a value outside the four enumerators.
    return QMessageBox::NoIcon;
}

// Shows the box on the application's thread; returns the button pressed.
QMessageBox::StandardButton ShowBox(const std::string& Caption, const std::string& Text, TMsgIcon Icon, bool Question,
                                    TMsgButton Default) {
    auto Show = [&] {
        // The topmost modal dialog is preferred as the parent, so the box opens over it. With
        // neither a modal dialog nor an active window, the box has no parent.
        QWidget* Parent = QApplication::activeModalWidget();
        if (!Parent)
            Parent = QApplication::activeWindow();
        QMessageBox Box(ToQtIcon(Icon), QString::fromStdString(Caption), QString::fromStdString(Text),
                        Question ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok, Parent);
        Box.setWindowModality(Qt::WindowModal);
        if (Question)
            Box.setDefaultButton(Default == TMsgButton::Yes ? QMessageBox::Yes : QMessageBox::No);
        return static_cast<QMessageBox::StandardButton>(Box.exec());
    };
    // On the application's own thread, or with no application object, the box is shown directly,
    // since a blocking queued call from that thread would wait on itself.
    if (!qApp || QThread::currentThread() == qApp->thread())
        return Show();
    QMessageBox::StandardButton Result = QMessageBox::NoButton;
    // BlockingQueuedConnection keeps this thread waiting until the lambda has run, so capturing
    // locals by reference is valid.
    QMetaObject::invokeMethod(
        qApp, [&] { Result = Show(); }, Qt::BlockingQueuedConnection);
    return Result;
}

TQtPrompter RealPrompter;
// Not owned; SetAppPrompter(nullptr) returns to the Qt prompter.
TPrompter* Installed = nullptr;

} // namespace

void TQtPrompter::ShowError(const std::string& Caption, const std::string& Text) {
    ShowBox(Caption, Text, TMsgIcon::Error, false, TMsgButton::No);
}

void TQtPrompter::ShowWarning(const std::string& Caption, const std::string& Text) {
    ShowBox(Caption, Text, TMsgIcon::Warning, false, TMsgButton::No);
}

void TQtPrompter::ShowInformation(const std::string& Caption, const std::string& Text) {
    ShowBox(Caption, Text, TMsgIcon::Information, false, TMsgButton::No);
}

bool TQtPrompter::AskYesNo(const std::string& Caption, const std::string& Text, TMsgIcon Icon, TMsgButton Default) {
    return ShowBox(Caption, Text, Icon, true, Default) == QMessageBox::Yes;
}

TPrompter& AppPrompter() {
    return Installed ? *Installed : RealPrompter;
}

void SetAppPrompter(TPrompter* Prompter) {
    Installed = Prompter;
}

} // namespace Kelvara
