#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace Kelvara {

// Exit statuses of kelvaractl.
enum TCtlStatus { CtlOk = 0, CtlFailed = 1, CtlUsage = 2 };

// kelvaractl: every operation of the management window from the command line. Reads and writes the files beside
// the program, as the window does.
class TCtl {
public:
    // Directory: where the shared files live (the program's own directory).
    explicit TCtl(std::string Directory);

    // Args without the program name. Returns the exit status.
    int Run(const std::vector<std::string>& Args);

private:
    int Status();
    int List();
    int SetActive(const std::vector<std::string>& Args, bool Active);
    int Remove(const std::vector<std::string>& Args);
    int Service(const std::vector<std::string>& Args);
    int Journal(const std::vector<std::string>& Args);
    int AddOrEdit(std::vector<std::string> Args, bool Edit);
    int Settings(const std::vector<std::string>& Args);
    int Operation(const std::string& Command, const std::vector<std::string>& Args);

    // The position of a record numbered as the list shows it (from 1). -1 when it is none: the message is out and
    // Status tells usage (not a number) or failure (no such record).
    int ParseNumber(const std::string& Text, std::size_t Count, int& Status);
    // The question on a terminal (default as in the window); without one, --yes stands for Yes and its absence
    // refuses with a message.
    bool Confirm(const std::string& Question, bool DefaultYes);
    int Usage(const std::string& Message);

    std::string Directory_;
    bool Yes_ = false;
};

} // namespace Kelvara
