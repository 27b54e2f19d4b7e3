// The registration dialog's test connection against a server that accepts the network connection and never
// answers, and then against a port where nothing listens. The client library of this process reads a
// configuration of the test's own (FIREBIRD), which sends "localhost" to the test's port: that is why this test
// has a process of its own.
#include "BaseU.h"
#include "DialogTestSupport.h"
#include "FileDialog.h"
#include "FileNameEdit.h"

#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QTreeWidget>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

using namespace Kelvara;
using namespace KelvaraTest;
namespace fs = std::filesystem;

namespace {

// A loopback TCP port that takes connections into its backlog and never says a word.
class SilentListener {
public:
    SilentListener() {
        Socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in Address{};
        Address.sin_family = AF_INET;
        Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t Size = sizeof Address;
        if (Socket_ < 0 || ::bind(Socket_, reinterpret_cast<sockaddr*>(&Address), Size) != 0 ||
            ::listen(Socket_, 16) != 0 || ::getsockname(Socket_, reinterpret_cast<sockaddr*>(&Address), &Size) != 0)
            return;
        Port_ = ntohs(Address.sin_port);
    }
    ~SilentListener() { Close(); }
    int Port() const { return Port_; }
    void Close() {
        if (Socket_ >= 0)
            ::close(Socket_);
        Socket_ = -1;
    }

private:
    int Socket_ = -1;
    int Port_ = 0;
};

TEST(BaseUnreachableTest, AServerThatDoesNotAnswerNeverFreezesTheDialog) {
    SandboxDir Sandbox("unreachable");
    SilentListener Listener;
    ASSERT_GT(Listener.Port(), 0);
    const fs::path Config = Sandbox / "client-config";
    fs::create_directories(Config);
    WriteFile(Config / "firebird.conf", "RemoteServicePort = " + std::to_string(Listener.Port()) + "\n");
    ASSERT_EQ(::setenv("FIREBIRD", Config.c_str(), 1), 0);
    WriteFile(Sandbox / "shop.fdb", "");
    fs::create_directories(Sandbox / "archives");

    MainWindowFixture Window(Sandbox / "prog");
    WriteSettings(Window.Dir, "masterkey");
    TKelvaraMain& Main = Window.Open();
    Main.dm().ConnectTimeout = 3;
    TFirebirdBase Base;
    Base.FileName = (Window.Dir / BaseFileTitle).string();
    TfrmBase Dialog(Main.dm(), Main.Setting(), Main, &Main);
    Dialog.Base = &Base;
    Dialog.setWindowTitle("Зарегистрировать базу данных");
    Dialog.show();
    FindIn<QLineEdit>(&Dialog, "edDiscription")->setText("Магазин");
    FindIn<TFileNameEdit>(&Dialog, "edBaseFile")->SetFileName(QString::fromStdString((Sandbox / "shop.fdb").string()));
    FindIn<TFileNameEdit>(&Dialog, "edBackupDir")->SetFileName(QString::fromStdString((Sandbox / "archives").string()));

    // The window's thread keeps serving its events while the server keeps silent.
    int Ticks = 0;
    QTimer Ticker;
    QObject::connect(&Ticker, &QTimer::timeout, [&] { ++Ticks; });
    Ticker.start(50);
    QSignalSpy Finished(&Dialog, &TfrmBase::TestConnectFinished);
    FindIn<QPushButton>(&Dialog, "btnOk")->click();
    ASSERT_TRUE(Dialog.TestConnectRunning());
    EXPECT_FALSE(FindIn<QPushButton>(&Dialog, "btnOk")->isEnabled());
    EXPECT_FALSE(FindIn<QPushButton>(&Dialog, "btnCancel")->isEnabled());
    // Neither Escape nor the close box ends the dialog under a running test.
    QTest::keyClick(&Dialog, Qt::Key_Escape);
    Dialog.close();
    EXPECT_TRUE(Dialog.isVisible());
    ASSERT_TRUE(Finished.wait(60000));
    EXPECT_GE(Ticks, 20) << "the dialog's thread stood still";
    EXPECT_FALSE(Finished.first().at(0).toBool());
    ASSERT_EQ(Window.Prompter.Count(), 1u);
    EXPECT_EQ(Window.Prompter.Last().Kind, "error");
    EXPECT_EQ(Window.Prompter.Last().Caption, "Ошибка тестового подключения");
    EXPECT_FALSE(Window.Prompter.Last().Text.empty());
    EXPECT_EQ(Window.Prompter.Last().Text.find("masterkey"), std::string::npos);
    EXPECT_TRUE(Dialog.isVisible());
    EXPECT_TRUE(FindIn<QPushButton>(&Dialog, "btnOk")->isEnabled());

    // Nothing listens any more: the connection is refused at once.
    Listener.Close();
    Window.Prompter.Clear();
    Finished.clear();
    FindIn<QPushButton>(&Dialog, "btnOk")->click();
    ASSERT_TRUE(Finished.count() > 0 || Finished.wait(60000));
    EXPECT_FALSE(Finished.first().at(0).toBool());
    ASSERT_EQ(Window.Prompter.Count(), 1u);
    EXPECT_EQ(Window.Prompter.Last().Caption, "Ошибка тестового подключения");
    EXPECT_NE(Window.Prompter.Last().Text.find("Unable to complete network request"), std::string::npos)
        << Window.Prompter.Last().Text;

    QTest::keyClick(&Dialog, Qt::Key_Escape);
    EXPECT_FALSE(Dialog.isVisible());
    EXPECT_EQ(Dialog.result(), QDialog::Rejected);
    EXPECT_FALSE(fs::exists(Window.Dir / BaseFileTitle));
    EXPECT_EQ(FindIn<QTreeWidget>(&Main, "lvBase")->topLevelItemCount(), 0);
    EXPECT_TRUE(Base.Description.empty());
    ::unsetenv("FIREBIRD");
}

} // namespace
