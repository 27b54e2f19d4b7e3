#pragma once

// Shared by the tests of the registration and settings dialogs: a main window over a directory of the test's own,
// the message boxes answered by a scripted prompter, widgets found by their names.

#include "MFU.h"
#include "QtPrompter.h"
#include "ScriptedPrompter.h"
#include "TestSupport.h"

#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace KelvaraTest {

// Types Text into Widget key by key, any characters (QTest::keyClicks takes Latin-1 only).
inline void TypeText(QWidget* Widget, const QString& Text) {
    for (const QChar Char : Text)
        QTest::sendKeyEvent(QTest::Click, Widget, Qt::Key_unknown, QString(Char), Qt::NoModifier);
}

// The names of the widgets the Tab key reaches from First on, in order (a nameless widget by its named parent).
inline std::vector<std::string> TabChain(QWidget* First) {
    std::vector<std::string> Names;
    QWidget* At = First;
    do {
        // Qt's own inner parts (the edit of a spin box) are not stops of their own.
        if (At->focusPolicy() & Qt::TabFocus && !At->objectName().startsWith("qt_")) {
            QWidget* Named = At;
            while (Named && Named->objectName().isEmpty())
                Named = Named->parentWidget();
            if (Named)
                Names.push_back(Named->objectName().toStdString());
        }
        At = At->nextInFocusChain();
    } while (At && At != First && Names.size() < 100);
    return Names;
}

template <typename T> T* FindIn(QWidget* Parent, const char* Name) {
    T* Found = Parent->findChild<T*>(Name);
    EXPECT_NE(Found, nullptr) << Name;
    return Found;
}

// Whether the keyboard focus of Window's next activation is on Field (or inside it, for a composite field).
inline bool HasFocusMark(QWidget* Window, QWidget* Field) {
    QWidget* Focus = Window->focusWidget();
    return Focus && (Focus == Field || Field->isAncestorOf(Focus));
}

// Writes the settings file of Directory: the local server's SYSDBA password unless another is given.
inline void WriteSettings(const std::filesystem::path& Directory, const std::string& Password) {
    Kelvara::TSetting Setting(false, (Directory / Kelvara::SettingsFileTitle).string());
    Setting.LibraryName = "libfbclient.so.2";
    Setting.SYSDBAPassword = Password;
    Setting.Save();
}

class MainWindowFixture {
public:
    explicit MainWindowFixture(const std::filesystem::path& Directory) : Dir(Directory) {
        std::filesystem::create_directories(Dir);
        Kelvara::SetAppPrompter(&Prompter);
    }
    ~MainWindowFixture() {
        Main.reset();
        Kelvara::SetAppPrompter(nullptr);
    }

    // The window with its real dialogs; the service view is a stopped service, so no state of the machine is read.
    Kelvara::TKelvaraMain& Open() {
        Kelvara::TMainWindowOptions Options;
        Options.Directory = Dir.string();
        Options.ProgramFile = (Dir / "Kelvara").string();
        Options.ServiceViewReader = [] { return Kelvara::MakeServiceView(false, 0); };
        Main = std::make_unique<Kelvara::TKelvaraMain>(Options);
        Main->show();
        return *Main;
    }

    std::filesystem::path Dir;
    TScriptedPrompter Prompter;
    std::unique_ptr<Kelvara::TKelvaraMain> Main;
};

// The three ways a user leaves a dialog without OK.
inline constexpr const char* CancelWays[] = {"button", "escape", "close box"};

// Leaves Dialog the way named: its "btnCancel", the Escape key, or the window manager's close.
inline void CancelDialog(QDialog& Dialog, const std::string& Way) {
    if (Way == "button")
        QTest::mouseClick(Dialog.findChild<QPushButton*>("btnCancel"), Qt::LeftButton);
    else if (Way == "escape")
        QTest::keyClick(&Dialog, Qt::Key_Escape);
    else
        Dialog.close();
}

} // namespace KelvaraTest
