/*
 * A test double for the message-box interface. Every box call appends an entry to a log under one
 * mutex, and confirmations and input boxes take their answers from FIFO queues that a test fills
 * beforehand. The query methods return copies or counts of that log. When a queue has run dry,
 * confirmations answer true and input boxes accept the preset value unchanged. Clear empties the
 * log and both queues together.
 */
#include "common/UiServices.h"

void RecordingUi::Record(Kind kind, const std::string& text, const std::string& caption) {
    // The lock lets boxes shown from several threads append while the query methods read.
    std::lock_guard lock(mutex_);
    entries_.push_back({kind, text, caption});
}

void RecordingUi::ErrorBox(const std::string& text) { Record(Kind::Error, text); }
void RecordingUi::InformationBox(const std::string& text) { Record(Kind::Information, text); }
void RecordingUi::MessageBox(const std::string& text) { Record(Kind::Message, text); }
void RecordingUi::WarningBox(const std::string& text) { Record(Kind::Warning, text); }

bool RecordingUi::NextConfirm() {
    std::lock_guard lock(mutex_);
    // An empty queue answers true, the Yes or OK default promised by QueueConfirm.
    if (confirms_.empty()) return true;
    const bool answer = confirms_.front();
    confirms_.pop_front();
    return answer;
}

bool RecordingUi::Confirm(const std::string& text) {
    Record(Kind::Confirm, text);
    return NextConfirm();
}

bool RecordingUi::ConfirmOkCancel(const std::string& text) {
    Record(Kind::ConfirmOkCancel, text);
    return NextConfirm();
}

bool RecordingUi::InputBox(const std::string& caption, const std::string& prompt,
                           std::string& value) {
    // Record takes the mutex itself, so the lock below starts only after it returns; taking it
    // first would deadlock on the non-recursive mutex.
    Record(Kind::Input, prompt, caption);
    std::lock_guard lock(mutex_);
    if (inputs_.empty()) return true;  // OK with the preset unchanged
    const InputAnswer answer = inputs_.front();
    inputs_.pop_front();
    // A cancelled answer returns false and leaves value as the caller preset it.
    if (answer.ok) value = answer.text;
    return answer.ok;
}

void RecordingUi::QueueConfirm(bool yes) {
    std::lock_guard lock(mutex_);
    confirms_.push_back(yes);
}

void RecordingUi::QueueInput(const std::string& text) {
    std::lock_guard lock(mutex_);
    inputs_.push_back({true, text});
}

void RecordingUi::QueueInputCancel() {
    std::lock_guard lock(mutex_);
    inputs_.push_back({false, {}});
}

std::vector<RecordingUi::Entry> RecordingUi::Entries() const {
    std::lock_guard lock(mutex_);
    // Returns a copy, so callers can inspect the log without holding the lock.
    return entries_;
}

std::vector<std::string> RecordingUi::Texts(Kind kind) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> texts;
    for (const auto& e : entries_)
        if (e.kind == kind) texts.push_back(e.text);
    return texts;
}

size_t RecordingUi::Count(Kind kind) const {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (const auto& e : entries_)
        if (e.kind == kind) ++n;
    return n;
}

void RecordingUi::Clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
    confirms_.clear();
    inputs_.clear();
}
