#pragma once
// Shared by the functional-test tests: a recording view of the test and a
// fixture that runs it on the started core.
#include <functional>
#include <string>
#include <vector>

#include "MeasurementTestSupport.h"
#include "workbench/measurement/FunctionalTest.h"

// One of the eight section headings, for amplifier 1 or 2.
bool IsSectionHeading(const std::string& line);

// Records what the functional test asks of the window.
class RecordingTestView : public IFunctionalTestView, public RecordingMeasurementView {
public:
    void ClearMemo() override;
    void AddMemoLine(const std::string& line) override;
    void SetSystemLabel(const std::string& text) override { label = text; }
    void ShowCancelButton() override;
    void HideCancelButton() override;

    std::vector<std::string> memo;
    std::string label;
    bool cancelShown = false;

    // Called after a memo line was added (headings go to the transcript too).
    std::function<void(const std::string&)> onLine;
};

class FunctionalTestFixture : public MeasurementTest {
protected:
    // Runs the functional test; frames, waits, progress and headings go to `transcript`.
    void RunFunctionalTest();
    // The memo's verdict lines ("Pass..." or "Fail..."), in order.
    std::vector<std::string> VerdictLines() const;
    // The fields of a CSV row, split at commas outside quotes.
    static std::vector<std::string> CsvFields(const std::string& row);
    // The last line of a text file (without its CR LF).
    static std::string LastLine(const std::string& file);

    RecordingTestView view;
    TFunctionalTest test{core, view};
};
