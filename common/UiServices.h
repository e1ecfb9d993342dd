#pragma once
// Message, confirmation and input boxes as one small interface: Qt dialogs in
// the programs, a recording fake in tests. Texts are Windows-1252 bytes.
#include <deque>
#include <mutex>
#include <string>
#include <vector>

class IUiServices {
public:
    virtual ~IUiServices() = default;
    // Error icon, one OK button; returns when closed.
    virtual void ErrorBox(const std::string& text) = 0;
    // Information icon, one OK button.
    virtual void InformationBox(const std::string& text) = 0;
    // Plain message box without icon, one OK button (the class library's ShowMessage).
    virtual void MessageBox(const std::string& text) = 0;
    // Warning icon, one OK button.
    virtual void WarningBox(const std::string& text) = 0;
    // Yes/No question; true for Yes.
    virtual bool Confirm(const std::string& text) = 0;
    // Question with OK and Cancel buttons; true for OK (Cancel or closing the box: false).
    virtual bool ConfirmOkCancel(const std::string& text) = 0;
    // Input box preset with value; true and the edited value on OK, false and
    // value unchanged on Cancel.
    virtual bool InputBox(const std::string& caption, const std::string& prompt,
                          std::string& value) = 0;
};

// Test double that records every box and answers from queues.
class RecordingUi : public IUiServices {
public:
    enum class Kind { Error, Information, Message, Warning, Confirm, Input, ConfirmOkCancel };
    struct Entry {
        Kind kind;
        std::string text;     // the message, or the prompt of an input box
        std::string caption;  // input boxes only
    };

    void ErrorBox(const std::string& text) override;
    void InformationBox(const std::string& text) override;
    void MessageBox(const std::string& text) override;
    void WarningBox(const std::string& text) override;
    bool Confirm(const std::string& text) override;
    bool ConfirmOkCancel(const std::string& text) override;
    bool InputBox(const std::string& caption, const std::string& prompt,
                  std::string& value) override;

    // Answers for the next confirmations of either kind (default Yes or OK when
    // the queue is empty).
    void QueueConfirm(bool yes);
    // Answers for the next input boxes: accepted with the given text, or cancelled.
    void QueueInput(const std::string& text);
    void QueueInputCancel();

    std::vector<Entry> Entries() const;
    std::vector<std::string> Texts(Kind kind) const;
    size_t Count(Kind kind) const;
    void Clear();

private:
    void Record(Kind kind, const std::string& text, const std::string& caption = {});
    bool NextConfirm();
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
    std::deque<bool> confirms_;
    struct InputAnswer { bool ok; std::string text; };
    std::deque<InputAnswer> inputs_;
};
