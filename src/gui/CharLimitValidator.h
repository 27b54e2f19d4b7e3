#pragma once

#include "BaseFlows.h"

#include <QLineEdit>
#include <QValidator>

namespace Kelvara {

// Lets the user type into an edit up to Limit characters as the user sees them (CharCount), not bytes or UTF-16
// units. A longer text that the program put there (a stored value) stays whole and may be shortened, but never
// grows: QLineEdit's maximum length would cut it the moment it is set.
class TCharLimitValidator : public QValidator {
public:
    TCharLimitValidator(std::size_t Limit, QLineEdit* Edit) : QValidator(Edit), Limit_(Limit) {
        Previous_ = Edit->text();
        connect(Edit, &QLineEdit::textChanged, this, [this](const QString& Text) { Previous_ = Text; });
    }

    State validate(QString& Input, int&) const override {
        const std::size_t Count = CharCount(Input.toStdString());
        if (Count <= Limit_ || Count <= CharCount(Previous_.toStdString()))
            return Acceptable;
        return Invalid;
    }

private:
    std::size_t Limit_;
    // The text before the change being validated.
    QString Previous_;
};

} // namespace Kelvara
