#pragma once
// The main window as the functional test's view: memo, status bar, Label1,
// buttons, Cancel button, cursor and progress bar.
#include "workbench/FunctionalTest.h"

class TForm1;

class TFunctionalTestWindowView : public IFunctionalTestView {
public:
    explicit TFunctionalTestWindowView(TForm1& form) : form_(form) {}
    ~TFunctionalTestWindowView() override;

    void ClearMemo() override;
    void AddMemoLine(const std::string& line) override;
    void SetStatusText(const std::string& text) override;
    void SetSystemLabel(const std::string& text) override;
    void DisableButtons() override;
    void EnableButtons() override;
    void ShowCancelButton() override;
    void HideCancelButton() override;
    void SetBusyCursor(bool busy) override;
    void ProcessMessages() override;
    // The bar is repainted at once: between sections is the only time the
    // window's messages are processed, and the bar is to move meanwhile.
    void SetProgress(int percent) override;

private:
    TForm1& form_;
    bool busy_ = false;
};
