#pragma once

#include "Prompter.h"

namespace Kelvara {

// Real message boxes, modal to the active window. Called from a worker thread, the box is shown on the
// window's thread and the worker waits for the answer.
class TQtPrompter : public TPrompter {
public:
    void ShowError(const std::string& Caption, const std::string& Text) override;
    void ShowWarning(const std::string& Caption, const std::string& Text) override;
    void ShowInformation(const std::string& Caption, const std::string& Text) override;
    bool AskYesNo(const std::string& Caption, const std::string& Text, TMsgIcon Icon, TMsgButton Default) override;
};

// The prompter of the whole program: a TQtPrompter unless a test has installed its own.
TPrompter& AppPrompter();
// For tests: Prompter answers every box from now on (null: real boxes again). Not owned.
void SetAppPrompter(TPrompter* Prompter);

} // namespace Kelvara
