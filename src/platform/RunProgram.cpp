#include "RunProgram.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

extern char** environ;

namespace Kelvara {

namespace {

bool IsExecutableFile(const std::string& Path) {
    struct stat Info {};
    return stat(Path.c_str(), &Info) == 0 && S_ISREG(Info.st_mode) && access(Path.c_str(), X_OK) == 0;
}

// Closes a descriptor pair on every return path.
struct TPipe {
    int Fd[2] = {-1, -1};
    ~TPipe() {
        for (int D : Fd)
            if (D >= 0)
                close(D);
    }
};

struct TSpawnSetup {
    posix_spawn_file_actions_t Actions;
    posix_spawnattr_t Attributes;
    TSpawnSetup() {
        posix_spawn_file_actions_init(&Actions);
        posix_spawnattr_init(&Attributes);
    }
    ~TSpawnSetup() {
        posix_spawn_file_actions_destroy(&Actions);
        posix_spawnattr_destroy(&Attributes);
    }
    TSpawnSetup(const TSpawnSetup&) = delete;
    TSpawnSetup& operator=(const TSpawnSetup&) = delete;
};

// Waits for the child until Deadline; kills it when the time is up. Returns the wait status or -1.
int WaitChild(pid_t Pid, std::chrono::steady_clock::time_point Deadline) {
    for (;;) {
        int Status = 0;
        pid_t Got = waitpid(Pid, &Status, WNOHANG);
        if (Got == Pid)
            return Status;
        if (Got < 0 && errno != EINTR)
            return -1;
        if (Got == 0) {
            if (std::chrono::steady_clock::now() >= Deadline) {
                kill(Pid, SIGKILL);
                while (waitpid(Pid, &Status, 0) < 0 && errno == EINTR) {
                }
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
}

} // namespace

std::string FindProgram(const std::string& Name) {
    if (Name.empty())
        return {};
    if (Name.find('/') != std::string::npos)
        return IsExecutableFile(Name) ? Name : std::string();
    std::string Search;
    if (const char* Path = std::getenv("PATH"))
        Search = Path;
    Search += ":/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
    std::istringstream Parts(Search);
    std::string Dir;
    while (std::getline(Parts, Dir, ':')) {
        if (Dir.empty() || Dir.front() != '/')
            continue; // a relative PATH entry would make the result depend on the current directory
        std::string Candidate = Dir + "/" + Name;
        if (IsExecutableFile(Candidate))
            return Candidate;
    }
    return {};
}

bool RunProgram(const std::vector<std::string>& Argv, TProgramResult* Result,
                const std::vector<std::string>* Environment, int TimeoutSeconds) {
    if (Result)
        *Result = TProgramResult{};
    if (Argv.empty())
        return false;
    std::string File = FindProgram(Argv[0]);
    if (File.empty())
        return false;

    std::vector<char*> Args;
    for (const std::string& Arg : Argv)
        Args.push_back(const_cast<char*>(Arg.c_str()));
    Args.push_back(nullptr);
    std::vector<char*> Env;
    if (Environment) {
        for (const std::string& Entry : *Environment)
            Env.push_back(const_cast<char*>(Entry.c_str()));
        Env.push_back(nullptr);
    }

    TPipe Out;
    if (pipe2(Out.Fd, O_CLOEXEC) != 0)
        return false;

    TSpawnSetup Setup;
    posix_spawn_file_actions_addopen(&Setup.Actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&Setup.Actions, Out.Fd[1], 1);
    posix_spawn_file_actions_addopen(&Setup.Actions, 2, "/dev/null", O_WRONLY, 0);
    // The management window and the service hold descriptors (lock files, sockets of the client library)
    // that a started daemon must not keep open.
    posix_spawn_file_actions_addclosefrom_np(&Setup.Actions, 3);

    // Ignored signals and a blocked mask survive exec; a daemon started from here must see TERM and PIPE.
    sigset_t Empty, Defaults;
    sigemptyset(&Empty);
    sigemptyset(&Defaults);
    for (int Signal : {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGCHLD, SIGUSR1, SIGUSR2, SIGALRM})
        sigaddset(&Defaults, Signal);
    posix_spawnattr_setsigmask(&Setup.Attributes, &Empty);
    posix_spawnattr_setsigdefault(&Setup.Attributes, &Defaults);
    posix_spawnattr_setflags(&Setup.Attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t Pid = -1;
    if (posix_spawn(&Pid, File.c_str(), &Setup.Actions, &Setup.Attributes, Args.data(),
                    Environment ? Env.data() : environ) != 0)
        return false;
    close(Out.Fd[1]);
    Out.Fd[1] = -1;

    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(TimeoutSeconds);
    std::string Output;
    char Buffer[4096];
    // Read until end of file; a grandchild that keeps the pipe open (a daemon that did not close its
    // output) must not hold us past the child's own exit.
    bool ChildGone = false;
    int Status = -1;
    for (;;) {
        pollfd Poll{Out.Fd[0], POLLIN, 0};
        int Ready = poll(&Poll, 1, 50);
        if (Ready > 0) {
            ssize_t Got = read(Out.Fd[0], Buffer, sizeof Buffer);
            if (Got > 0) {
                Output.append(Buffer, static_cast<size_t>(Got));
                continue;
            }
            if (Got == 0 || errno != EINTR)
                break;
        } else if (Ready < 0 && errno != EINTR) {
            break;
        }
        if (ChildGone)
            break;
        int Waited = 0;
        pid_t Got = waitpid(Pid, &Waited, WNOHANG);
        if (Got == Pid) {
            ChildGone = true;
            Status = Waited;
            continue; // one more poll round drains what is left
        }
        if (std::chrono::steady_clock::now() >= Deadline)
            break;
    }
    if (!ChildGone)
        Status = WaitChild(Pid, Deadline);

    if (Result)
        Result->Output = std::move(Output);
    if (Status == -1 || !WIFEXITED(Status))
        return false;
    if (Result)
        Result->ExitCode = WEXITSTATUS(Status);
    return WEXITSTATUS(Status) == 0;
}

} // namespace Kelvara
