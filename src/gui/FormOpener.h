#pragma once

#include "Opener.h"

namespace Kelvara {

class TKelvaraMain;

// Opens the program's real dialogs over the main window: each is created by its command, shown modally and
// freed when it closes.
class TFormOpener : public TDialogOpener {
public:
    explicit TFormOpener(TKelvaraMain& Main) : Main_(Main) {}

    bool OpenBase(TFirebirdBase& Base, bool EditMode, const std::string& Caption) override;
    void OpenBackup(TFirebirdBase& Base, const std::string& Caption) override;
    void OpenRestore(TFirebirdBase* Base, const std::string& Caption) override;
    void OpenValidation(TFirebirdBase& Base, const std::string& Caption) override;
    void OpenOptimization(TFirebirdBase& Base, const std::string& Caption) override;
    void OpenScript(TFirebirdBase& Base, const std::string& Caption) override;
    void OpenSetting(const std::string& Caption) override;

private:
    TKelvaraMain& Main_;
};

} // namespace Kelvara
