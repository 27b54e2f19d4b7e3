#include "FormOpener.h"

#include "MFU.h"
#include "QtPrompter.h"

namespace Kelvara {

namespace {

void NotAvailable(TKelvaraMain& Main) {
    AppPrompter().ShowInformation(Main.windowTitle().toStdString(), "Эта функция пока недоступна.");
}

} // namespace

bool TFormOpener::OpenBase(TFirebirdBase&, bool, const std::string&) {
    NotAvailable(Main_);
    return false;
}

void TFormOpener::OpenBackup(TFirebirdBase&, const std::string&) {
    NotAvailable(Main_);
}

void TFormOpener::OpenRestore(TFirebirdBase*, const std::string&) {
    NotAvailable(Main_);
}

void TFormOpener::OpenValidation(TFirebirdBase&, const std::string&) {
    NotAvailable(Main_);
}

void TFormOpener::OpenOptimization(TFirebirdBase&, const std::string&) {
    NotAvailable(Main_);
}

void TFormOpener::OpenScript(TFirebirdBase&, const std::string&) {
    NotAvailable(Main_);
}

void TFormOpener::OpenSetting(const std::string&) {
    NotAvailable(Main_);
}

} // namespace Kelvara
