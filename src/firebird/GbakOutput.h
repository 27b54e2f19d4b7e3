#pragma once

#include <string>

namespace Kelvara {

// The lines of a backup or restore job are gbak's messages (facility 12 of the Firebird message file). The server
// writes each as "gbak:" followed by the message text, or, when it cannot read its message file, as
// "can't format message 12:169 -- {reason}can't format message 12:{number} -- {reason}". Both forms are told
// apart here by the message's number, so a restore can know where the server got to in either case.

// gbak's message numbers that a restore relies on.
inline constexpr int GbakFinishing = 88;    // "finishing, closing, and going home"
inline constexpr int GbakOnlineFlags = 360; // "adjusting the ONLINE and FORCED WRITES flags"
inline constexpr int GbakNotOnline = 246;   // "Database is not online due to failure to activate one or more indices."
inline constexpr int GbakRunGfixOnline = 247; // "Run gfix -online to bring database online without active indices."

// The number of the gbak message that Line carries, given without its line end: the number written in an
// unformatted line, or the number of a known restore message whose text Line matches. 0 for anything else: an
// error or warning line, a message this table does not know, or no gbak message at all.
int GbakMessageNumber(const std::string& Line);

// True for the messages a restore writes only when verbose output is asked for: what it opens, creates, restores
// and commits, step by step, up to the closing lines. Warnings, errors and unknown messages are not among them.
bool IsRestoreProgressMessage(int Number);

// Follows a restore's output line by line and tells at its end whether the server read the whole backup and left
// the new database online. The server writes GbakFinishing and then GbakOnlineFlags only once it has read the
// backup to its end; a backup cut short ends its output at the table it was reading, without an error.
class TRestoreOutcome {
public:
    // Takes the next line of the output; returns true when it is a verbose progress line.
    bool Take(const std::string& Line);

    // Both closing lines were written, in their order.
    bool ReadToEnd() const { return Finished_ && OnlineFlags_; }
    // The server said it left the new database offline (an index could not be activated).
    bool LeftOffline() const { return NotOnline_; }

private:
    bool Finished_ = false;
    bool OnlineFlags_ = false;
    bool NotOnline_ = false;
};

} // namespace Kelvara
