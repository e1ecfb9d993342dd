#pragma once
// The main window as the functional test's view: besides what every
// measurement shows, the memo, Label1 and the Cancel button.
#include "workbench/measurement/FunctionalTest.h"
#include "workbench/measurement/MeasuringWindow.h"

class TFunctionalTestWindowView : public IFunctionalTestView, public TMeasurementWindowView {
public:
    explicit TFunctionalTestWindowView(TForm1& form) : TMeasurementWindowView(form) {}

    void ClearMemo() override;
    void AddMemoLine(const std::string& line) override;
    void SetSystemLabel(const std::string& text) override;
    void ShowCancelButton() override;
    void HideCancelButton() override;
};
