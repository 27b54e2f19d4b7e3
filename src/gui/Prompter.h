#pragma once

#include <string>

namespace Kelvara {

enum class TMsgIcon { Error, Warning, Information, Question };
enum class TMsgButton { Yes, No };

// The message boxes of the management program. Every box is modal to the window that asks for it and carries
// the caption it is given as its title. The window installs one that shows real boxes (and may be called from
// a worker thread: the box then appears on the window's thread); tests install one that records what it was
// asked and answers from a script.
class TPrompter {
public:
    virtual ~TPrompter() = default;
    // A box with the error icon and an OK button.
    virtual void ShowError(const std::string& Caption, const std::string& Text) = 0;
    // A box with the warning icon and an OK button.
    virtual void ShowWarning(const std::string& Caption, const std::string& Text) = 0;
    // A box with the information icon and an OK button.
    virtual void ShowInformation(const std::string& Caption, const std::string& Text) = 0;
    // A question with the buttons Yes and No; true only for Yes.
    virtual bool AskYesNo(const std::string& Caption, const std::string& Text, TMsgIcon Icon, TMsgButton Default) = 0;
};

// Used until a window installs its own: writes the box's caption and text to standard error, so a failure is
// never swallowed. Nobody can answer there, so every question is answered No.
class TStderrPrompter : public TPrompter {
public:
    void ShowError(const std::string& Caption, const std::string& Text) override;
    void ShowWarning(const std::string& Caption, const std::string& Text) override;
    void ShowInformation(const std::string& Caption, const std::string& Text) override;
    bool AskYesNo(const std::string& Caption, const std::string& Text, TMsgIcon Icon, TMsgButton Default) override;
};

} // namespace Kelvara
