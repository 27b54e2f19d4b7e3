#pragma once

#include "Prompter.h"

#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace KelvaraTest {

// The message boxes of a test: every box is recorded, every question is answered from the script set beforehand
// (No when the script has run out, and the box is still recorded so the test sees the unexpected question).
// Safe to call from a worker thread.
class TScriptedPrompter : public Kelvara::TPrompter {
public:
    struct TBox {
        std::string Kind; // "error", "warning", "information" or "question"
        std::string Caption;
        std::string Text;
        Kelvara::TMsgIcon Icon = Kelvara::TMsgIcon::Error;
        Kelvara::TMsgButton Default = Kelvara::TMsgButton::No;
    };

    void ShowError(const std::string& Caption, const std::string& Text) override {
        Record({"error", Caption, Text, Kelvara::TMsgIcon::Error, Kelvara::TMsgButton::No});
    }
    void ShowWarning(const std::string& Caption, const std::string& Text) override {
        Record({"warning", Caption, Text, Kelvara::TMsgIcon::Warning, Kelvara::TMsgButton::No});
    }
    void ShowInformation(const std::string& Caption, const std::string& Text) override {
        Record({"information", Caption, Text, Kelvara::TMsgIcon::Information, Kelvara::TMsgButton::No});
    }
    bool AskYesNo(const std::string& Caption, const std::string& Text, Kelvara::TMsgIcon Icon,
                  Kelvara::TMsgButton Default) override {
        Record({"question", Caption, Text, Icon, Default});
        std::lock_guard Lock(Mutex_);
        if (Answers_.empty())
            return false;
        const bool Answer = Answers_.front();
        Answers_.pop_front();
        return Answer;
    }

    // The answer to the next question: true for Yes.
    void AnswerNext(bool Yes) {
        std::lock_guard Lock(Mutex_);
        Answers_.push_back(Yes);
    }

    std::vector<TBox> Boxes() const {
        std::lock_guard Lock(Mutex_);
        return Boxes_;
    }
    TBox Last() const {
        std::lock_guard Lock(Mutex_);
        return Boxes_.empty() ? TBox{} : Boxes_.back();
    }
    std::size_t Count() const {
        std::lock_guard Lock(Mutex_);
        return Boxes_.size();
    }
    void Clear() {
        std::lock_guard Lock(Mutex_);
        Boxes_.clear();
        Answers_.clear();
    }

private:
    void Record(TBox Box) {
        std::lock_guard Lock(Mutex_);
        Boxes_.push_back(std::move(Box));
    }

    mutable std::mutex Mutex_;
    std::vector<TBox> Boxes_;
    std::deque<bool> Answers_;
};

} // namespace KelvaraTest
