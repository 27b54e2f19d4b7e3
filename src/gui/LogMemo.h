#pragma once

#include <string>

namespace Kelvara {

// The log of an operation dialog as the database operations see it. The dialog appends each line as it comes
// and lets its event loop run, so the line is drawn at once and the wait window keeps moving while the main
// thread is otherwise blocked by the server.
class TLogMemo {
public:
    virtual ~TLogMemo() = default;
    // Adds Line at the end; a line break inside Line stays as it is.
    virtual void AppendLine(const std::string& Line) = 0;
    // Serves the caller's pending events (repaints, the wait window's requests).
    virtual void ProcessEvents() = 0;
};

} // namespace Kelvara
