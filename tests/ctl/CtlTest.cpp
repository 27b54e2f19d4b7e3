// kelvaractl run as a user runs it: the built program beside its files, with arguments and no terminal.
#include "DataU.h"
#include "SampleBases.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace Kelvara;
using namespace KelvaraTest;
namespace fs = std::filesystem;

namespace {

// Dir_ has a blank in its name, so these tests run the program from a path containing a space.
class CtlTest : public SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        Dir_ = Sandbox() / "opt kelvara";
        fs::create_directories(Dir_);
        Program_ = CopyProgram(KELVARACTL_BINARY, Dir_ / "kelvaractl");
    }

    // Runs kelvaractl with Args (each quoted for the shell); standard input from /dev/null.
    int Ctl(const std::string& Args, std::string* Output = nullptr) {
        std::string Text;
        const int Status = RunCommand(ShellQuote(Program_.string()) + " " + Args + " </dev/null", &Text);
        if (Output)
            *Output = Text;
        return Status;
    }

    // Reads the base list from the file afresh on each call, so it shows what the program last
    // wrote.
    std::vector<std::string> Descriptions() {
        std::vector<std::string> Out;
        for (const auto& Base : TFirebirdBaseList(true, BaseFile().string()).Items)
            Out.push_back(Base->Description);
        return Out;
    }
    fs::path BaseFile() const { return Dir_ / "Kelvara.bse"; }

    fs::path Dir_;
    fs::path Program_;
};

TEST_F(CtlTest, UsageHelpAndVersion) {
    struct TCase {
        std::string Args;
        int Status;
        std::string Expected; // a piece of the output
    };
    // Status 2 means a usage error. Status 1 means a well-formed request that fails, such as a
    // base number that does not exist. Help and version exit with 0.
    const TCase Cases[] = {
        {"", 2, "не указана команда"},
        {"frobnicate", 2, "неизвестная команда: frobnicate"},
        {"--help", 0, "Использование: kelvaractl"},
        {"remove --help", 0, "Использование: kelvaractl [--yes] remove N"},
        {"journal --help", 0, "-n N"},
        {"--version", 0, "kelvaractl 1.0.1.30"},
        {"list extra", 2, "не принимает аргументов"},
        {"enable", 2, "укажите номер базы"},
        {"enable x1", 2, "целым числом"},
        {"enable 0", 2, "целым числом"},
        {"enable 5", 1, "базы с номером 5 нет"},
        {"service reboot", 2, "неизвестное действие службы"},
        {"journal -n", 2, "неизвестный параметр"},
    };
    for (const TCase& Case : Cases) {
        std::string Output;
        EXPECT_EQ(Ctl(Case.Args, &Output), Case.Status) << Case.Args << "\n" << Output;
        EXPECT_NE(Output.find(Case.Expected), std::string::npos) << Case.Args << "\n" << Output;
    }
}

TEST_F(CtlTest, ListEnableDisable) {
    WriteSampleBases(BaseFile(), {"Склад", "Касса"});
    std::string Output;
    ASSERT_EQ(Ctl("list", &Output), 0);
    // Bases are numbered from 1 in file order; fields are separated by tabs.
    EXPECT_EQ(Output, "1\tвкл\tСклад\t/data/Склад.fdb\n2\tвыкл\tКасса\t/data/Касса.fdb\n");
    ASSERT_EQ(Ctl("enable 2", &Output), 0) << Output;
    ASSERT_EQ(Ctl("disable 1", &Output), 0) << Output;
    TFirebirdBaseList Read(true, BaseFile().string());
    EXPECT_FALSE(Read.Items[0]->Active);
    EXPECT_TRUE(Read.Items[1]->Active);
    ASSERT_EQ(Ctl("status", &Output), 0);
    EXPECT_NE(Output.find("1\tвыкл\tСклад"), std::string::npos) << Output;
}

// Without a terminal a question needs --yes; without it nothing changes. With it the rest is renumbered as the
// window renumbers it.
TEST_F(CtlTest, RemoveNeedsYesWithoutATerminalAndRenumbers) {
    WriteSampleBases(BaseFile(), {"a", "b", "c"});
    const std::string Before = ReadFile(BaseFile());
    std::string Output;
    EXPECT_EQ(Ctl("remove 2", &Output), 1);
    EXPECT_NE(Output.find("--yes"), std::string::npos) << Output;
    // The refusal still prints the question, naming the base by its description.
    EXPECT_NE(Output.find("Удалить зарегистрированную базу \"b\"?"), std::string::npos) << Output;
    EXPECT_EQ(ReadFile(BaseFile()), Before);

    EXPECT_EQ(Ctl("--yes remove 2", &Output), 0) << Output;
    EXPECT_EQ(Descriptions(), (std::vector<std::string>{"a", "c"}));
    // --yes works before or after the command, and -y is its short form. Removing the last base
    // deletes Kelvara.bse.
    EXPECT_EQ(Ctl("remove 1 --yes", &Output), 0) << Output;
    EXPECT_EQ(Ctl("-y remove 1", &Output), 0) << Output;
    EXPECT_FALSE(fs::exists(BaseFile()));
}

TEST_F(CtlTest, JournalPrintsTheTailAndFollowsTheReplacedFile) {
    std::string Journal;
    // Lines end in CR LF here; journal prints them with LF only.
    for (int N = 1; N <= 5; ++N)
        Journal += "16.12.2026 03:0" + std::to_string(N) + ":00 > строка " + std::to_string(N) + "\r\n";
    WriteFile(Dir_ / "Kelvara.log", Journal);
    std::string Output;
    ASSERT_EQ(Ctl("journal -n 2", &Output), 0);
    EXPECT_EQ(Output, "16.12.2026 03:04:00 > строка 4\n16.12.2026 03:05:00 > строка 5\n");

    // Follow: the service replaces the file whole and drops its oldest lines; each new line comes once.
    const fs::path Followed = Sandbox() / "followed";
    // timeout 4 ends the follow after four seconds, and the trailing & lets the test go on while
    // it runs.
    RunCommand("timeout 4 " + ShellQuote(Program_.string()) + " journal -n 1 -f >" + ShellQuote(Followed.string()) +
               " 2>&1 </dev/null &");
    // Output appears once the starting tail is printed, so the file is replaced only after that.
    ASSERT_TRUE(WaitFor([&] { return fs::exists(Followed) && fs::file_size(Followed) > 0; }));
    std::string Replaced;
    for (int N = 3; N <= 7; ++N)
        Replaced += "16.12.2026 03:0" + std::to_string(N) + ":00 > строка " + std::to_string(N) + "\n";
    WriteFile(Dir_ / "Kelvara.log.new", Replaced);
    fs::rename(Dir_ / "Kelvara.log.new", Dir_ / "Kelvara.log");
    EXPECT_TRUE(WaitFor([&] { return ReadFile(Followed).find("строка 7") != std::string::npos; }));
    EXPECT_EQ(ReadFile(Followed), "16.12.2026 03:05:00 > строка 5\n16.12.2026 03:06:00 > строка 6\n"
                                  "16.12.2026 03:07:00 > строка 7\n");

    fs::remove(Dir_ / "Kelvara.log");
    // A missing journal is a failure, exit status 1.
    EXPECT_EQ(Ctl("journal", &Output), 1);
    EXPECT_NE(Output.find("журнал не найден"), std::string::npos);
}

} // namespace
