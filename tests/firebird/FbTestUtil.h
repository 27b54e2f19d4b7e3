#pragma once

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace KelvaraTest {

// Established TCP connections of this process to the Firebird port. Every attachment through "localhost:" is one,
// so the count shows whether an attachment was really let go.
inline int ServerConnections() {
    std::set<std::string> Inodes;
    if (DIR* Fds = opendir("/proc/self/fd")) {
        while (dirent* Entry = readdir(Fds)) {
            char Target[128];
            const std::string Link = std::string("/proc/self/fd/") + Entry->d_name;
            const ssize_t Length = readlink(Link.c_str(), Target, sizeof Target - 1);
            if (Length <= 0)
                continue;
            const std::string Text(Target, static_cast<size_t>(Length));
            if (Text.rfind("socket:[", 0) == 0)
                Inodes.insert(Text.substr(8, Text.size() - 9));
        }
        closedir(Fds);
    }
    int Count = 0;
    for (const char* Table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream In(Table);
        std::string Line;
        std::getline(In, Line);
        while (std::getline(In, Line)) {
            std::istringstream Fields(Line);
            std::string Slot, Local, Remote, State, Queues, Timer, Retransmit, Uid, Timeout, Inode;
            Fields >> Slot >> Local >> Remote >> State >> Queues >> Timer >> Retransmit >> Uid >> Timeout >> Inode;
            // 0BEA is port 3050; 01 is ESTABLISHED.
            if (State == "01" && Remote.size() > 5 && Remote.substr(Remote.size() - 4) == "0BEA" && Inodes.count(Inode))
                ++Count;
        }
    }
    return Count;
}

// Expects that nothing holds File any more, whatever process: an exclusive shutdown that gives attachments
// WaitSeconds to go succeeds. The database is brought online again afterwards.
inline void ExpectNoAttachmentHolds(const std::string& File, int WaitSeconds) {
    const std::string Target = ShellQuote("localhost:" + File);
    std::string Output;
    EXPECT_EQ(RunFirebirdTool("gfix -shut full -attach " + std::to_string(WaitSeconds) + " " + Target, &Output), 0)
        << Output;
    EXPECT_EQ(RunFirebirdTool("gfix -online " + Target, &Output), 0) << Output;
}

} // namespace KelvaraTest
