// kelvaractl against the local server, run as an administrator runs it over SSH: arguments, standard input, no
// terminal, exit statuses.
#include "DataU.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

using namespace Kelvara;
using namespace KelvaraTest;
namespace fs = std::filesystem;

namespace {

// Runs a copy of kelvaractl placed in Sandbox()/opt. The tests then read Kelvara.srv and
// Kelvara.bse from that same directory, because the program keeps its files beside itself.
class CtlFirebirdTest : public FirebirdTest {
protected:
    void SetUp() override {
        FirebirdTest::SetUp();
        Dir_ = Sandbox() / "opt";
        fs::create_directories(Dir_);
        Program_ = CopyProgram(KELVARACTL_BINARY, Dir_ / "kelvaractl");
    }

    // Args go into the shell line as given, so callers must quote what needs it. Standard input
    // comes from Input, the captured output is handed back through Output when one is given, and
    // the exit status is returned.
    int Ctl(const std::string& Args, std::string* Output = nullptr, const std::string& Input = "/dev/null") {
        std::string Text;
        const int Status = RunCommand(ShellQuote(Program_.string()) + " " + Args + " <" + ShellQuote(Input), &Text);
        if (Output)
            *Output = Text;
        return Status;
    }
    // The password goes in through a file on standard input, never on a command line.
    int SetPassword(const std::string& Password, std::string* Output = nullptr) {
        const fs::path File = Sandbox() / "password";
        // The newline ends the line that --password-stdin reads.
        WriteFile(File, Password + "\n");
        ::chmod(File.c_str(), 0600);
        const int Status = Ctl("settings --password-stdin", Output, File.string());
        // The file is removed once the program has run, so it holds the password only for that
        // time.
        fs::remove(File);
        return Status;
    }

    fs::path Dir_;
    fs::path Program_;
};

TEST_F(CtlFirebirdTest, AddListEnableBackupRestoreValidate) {
    ScratchDatabase Db(Sandbox() / "shop.fdb", "create table T (ID integer, NAME varchar(20));\n"
                                               "insert into T values (1, 'один');\ninsert into T values (2, 'два');\n");
    std::string Output;
    // The password must be set before add, because add makes a test connection with it, as the
    // wrong-password test shows.
    ASSERT_EQ(SetPassword(SysdbaPassword(), &Output), 0) << Output;
    ASSERT_EQ(
        Ctl("add --description 'Магазин' --database " + ShellQuote(Db.File()) + " --days all --times 03:00", &Output),
        0)
        << Output;
    EXPECT_NE(Output.find("Зарегистрирована база 1: Магазин"), std::string::npos) << Output;
    TFirebirdBaseList Bases(true, (Dir_ / "Kelvara.bse").string());
    ASSERT_EQ(Bases.Items.size(), 1u);
    // With no archive directory given, add uses the database's own directory with a trailing
    // slash.
    EXPECT_EQ(Bases.Items[0]->ArcDir, Sandbox().string() + "/");
    EXPECT_EQ(Bases.Items[0]->BackupTimes, std::vector<std::string>{"03:00"});
    // --days all sets every day, Saturday and Sunday included. A new base starts disabled until
    // enable is run.
    EXPECT_TRUE(Bases.Items[0]->Sat && Bases.Items[0]->Sun);
    EXPECT_FALSE(Bases.Items[0]->Active);

    ASSERT_EQ(Ctl("enable 1", &Output), 0) << Output;
    ASSERT_EQ(Ctl("list", &Output), 0);
    // A list line holds the number, the on/off word, the description and the database file,
    // separated by tabs.
    EXPECT_EQ(Output, "1\tвкл\tМагазин\t" + Db.File() + "\n");

    // Without a terminal the question of the backup needs --yes.
    const std::string Backup = (Sandbox() / "manual.fbk").string();
    // Exit status 1 and no backup file: without a terminal the question is refused, not asked.
    EXPECT_EQ(Ctl("backup 1 " + ShellQuote(Backup), &Output), 1);
    EXPECT_NE(Output.find("--yes"), std::string::npos) << Output;
    EXPECT_FALSE(fs::exists(Backup));
    ASSERT_EQ(Ctl("--yes backup 1 " + ShellQuote(Backup), &Output), 0) << Output;
    EXPECT_TRUE(fs::exists(Backup));
    // " > " separates time and text in the module's log lines, which the program copies to its
    // output.
    EXPECT_NE(Output.find(" > "), std::string::npos) << "the module's log lines: " << Output;

    const std::string Restored = (Sandbox() / "restored.fdb").string();
    ASSERT_EQ(Ctl("--yes restore " + ShellQuote(Backup) + " " + ShellQuote(Restored), &Output), 0) << Output;
    EXPECT_NE(IsqlRun(Restored, "select NAME from T where ID = 2;").find("два"), std::string::npos);
    IsqlRun(Restored, "drop database;", false);

    ASSERT_EQ(Ctl("--yes validate 1", &Output), 0) << Output;
    ASSERT_EQ(Ctl("status", &Output), 0) << Output;
    EXPECT_NE(Output.find("1\tвкл\tМагазин"), std::string::npos) << Output;
}

TEST_F(CtlFirebirdTest, ScriptWithAFailingStatementReturnsOne) {
    ScratchDatabase Db(Sandbox() / "s.fdb", "create table T (ID integer);\n");
    std::string Output;
    ASSERT_EQ(SetPassword(SysdbaPassword()), 0);
    ASSERT_EQ(Ctl("add --description S --database " + ShellQuote(Db.File()), &Output), 0) << Output;
    const fs::path Script = Sandbox() / "x.sql";
    WriteFile(Script, "insert into T values (1);\ninsert into NOWHERE values (2);\ninsert into T values (3);\n");
    // The second statement names a table that does not exist. The script reports that line, 2, and
    // exits with 1.
    EXPECT_EQ(Ctl("--yes script 1 " + ShellQuote(Script.string()), &Output), 1);
    EXPECT_NE(Output.find("Ошибка в строке номер: 2"), std::string::npos) << Output;
    EXPECT_NE(Output.find("Скрипт выполнен некорректно."), std::string::npos) << Output;
    // An unsupported dialect is a usage error, exit status 2.
    EXPECT_EQ(Ctl("--yes script 1 " + ShellQuote(Script.string()) + " --dialect 4", &Output), 2);
}

// A wrong password in the settings: the next registration fails at the test connection, with the module's words.
TEST_F(CtlFirebirdTest, WrongPasswordFailsTheTestConnectionOfAdd) {
    ScratchDatabase Db(Sandbox() / "w.fdb");
    std::string Output;
    ASSERT_EQ(SetPassword("NotTheRightOne1"), 0);
    EXPECT_EQ(Ctl("add --description W --database " + ShellQuote(Db.File()), &Output), 1);
    EXPECT_NE(Output.find("Ошибка тестового подключения"), std::string::npos) << Output;
    // A failed registration writes no base list at all.
    EXPECT_FALSE(fs::exists(Dir_ / "Kelvara.bse"));
}

// The password reaches the program through standard input only: it is in no argument and no environment of the
// program while it runs.
TEST_F(CtlFirebirdTest, PasswordIsNeverOnACommandLineOrInTheEnvironment) {
    const fs::path Fifo = Sandbox() / "in";
    ASSERT_EQ(::mkfifo(Fifo.c_str(), 0600), 0);
    const fs::path Output = Sandbox() / "out";
    // Held open for reading and writing, the pipe lets the program start at once and wait for its line.
    const int Writer = ::open(Fifo.c_str(), O_RDWR);
    ASSERT_GE(Writer, 0);
    RunCommand(ShellQuote(Program_.string()) + " settings --password-stdin >" + ShellQuote(Output.string()) +
               " 2>&1 <" + ShellQuote(Fifo.string()) + " & echo $! >" + ShellQuote((Sandbox() / "pid").string()));
    // $! is the PID of the background job; the newline written after it is cut off here.
    const std::string Pid = ReadFile(Sandbox() / "pid").substr(0, ReadFile(Sandbox() / "pid").find('\n'));
    // Until the shell has exec'd the program, the PID belongs to a shell. The wait is therefore
    // for its exe link to name the copied program.
    ASSERT_TRUE(WaitFor([&] {
        std::error_code Error;
        return fs::read_symlink("/proc/" + Pid + "/exe", Error) == Program_;
    }));
    const std::string Secret = "Zz-" + std::to_string(::getpid()) + "-secret";
    // There is no newline yet, so the program is still blocked in its read while its command line
    // and environment are checked.
    ASSERT_EQ(::write(Writer, Secret.data(), Secret.size()), static_cast<ssize_t>(Secret.size()));
    const std::string CommandLine = ReadFile("/proc/" + Pid + "/cmdline");
    const std::string Environment = ReadFile("/proc/" + Pid + "/environ");
    EXPECT_FALSE(CommandLine.empty());
    EXPECT_EQ(CommandLine.find(Secret), std::string::npos);
    EXPECT_EQ(Environment.find(Secret), std::string::npos);
    ASSERT_EQ(::write(Writer, "\n", 1), 1);
    ::close(Writer);
    // The confirmation appears only after the line is complete and the settings are saved.
    ASSERT_TRUE(WaitFor([&] { return ReadFile(Output).find("сохранены") != std::string::npos; }));
    TSetting Setting(true, (Dir_ / "Kelvara.srv").string());
    EXPECT_EQ(Setting.SYSDBAPassword, Secret);
    // The file holds the password only in its encoded form.
    EXPECT_EQ(ReadFile(Dir_ / "Kelvara.srv").find(Secret), std::string::npos);
}

} // namespace
