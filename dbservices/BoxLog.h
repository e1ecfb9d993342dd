#pragma once
// A test seam of the programs: message boxes written as lines to a file
// instead of shown, so that a run needs nobody to close them.
#include <string>

#include "common/UiServices.h"

// Each box becomes one line "<kind>: <text>" (line breaks of the text written
// as "\n"); confirmations are answered Yes or OK, input boxes cancelled.
class BoxLogUi : public IUiServices {
public:
    explicit BoxLogUi(std::string path) : path_(std::move(path)) {}
    void ErrorBox(const std::string& text) override { Write("Error", text); }
    void InformationBox(const std::string& text) override { Write("Information", text); }
    void MessageBox(const std::string& text) override { Write("Message", text); }
    void WarningBox(const std::string& text) override { Write("Warning", text); }
    bool Confirm(const std::string& text) override;
    bool ConfirmOkCancel(const std::string& text) override;
    bool InputBox(const std::string& caption, const std::string& prompt,
                  std::string& value) override;

    // Any other line for the log (the waits of a run, say).
    void Write(const std::string& kind, const std::string& text);

private:
    std::string path_;
};
