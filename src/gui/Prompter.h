#pragma once

#include <string>

namespace Kelvara {

// The message boxes of the management program. The window installs one that shows real boxes; tests install
// one that records what it was asked.
class TPrompter {
public:
    virtual ~TPrompter() = default;
    // A modal box with the error icon and an OK button.
    virtual void ShowError(const std::string& Caption, const std::string& Text) = 0;
};

// Used until the window installs its own: writes the box's caption and text to standard error, so a failure is
// never swallowed.
class TStderrPrompter : public TPrompter {
public:
    void ShowError(const std::string& Caption, const std::string& Text) override;
};

} // namespace Kelvara
