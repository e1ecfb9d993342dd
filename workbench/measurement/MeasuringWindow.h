#pragma once
// The main window as the view of its measurements: status bar, buttons,
// cursor, progress bar and the window's messages.
#include "workbench/measurement/MeasuringHandler.h"

class TForm1;

class TMeasurementWindowView : public virtual IMeasurementView {
public:
    explicit TMeasurementWindowView(TForm1& form) : form_(form) {}
    ~TMeasurementWindowView() override;

    void SetStatusText(const std::string& text) override;
    void DisableButtons() override;
    void EnableButtons() override;
    void SetBusyCursor(bool busy) override;
    void ProcessMessages() override;
    // The bar is repainted at once: a measurement processes the window's
    // messages only at a few points, and the bar is to move meanwhile.
    void SetProgress(int percent) override;

protected:
    TForm1& form_;

private:
    bool busy_ = false;
};
