#pragma once
// Shared by the functional-test tests: a recording view of the test and a
// fixture that runs it on the started core.
#include <functional>
#include <string>
#include <vector>

#include "MeasurementTestSupport.h"
#include "workbench/FunctionalTest.h"

// One of the eight section headings, for amplifier 1 or 2.
bool IsSectionHeading(const std::string& line);

// Records what the functional test asks of the window.
class RecordingTestView : public IFunctionalTestView {
public:
    void ClearMemo() override;
    void AddMemoLine(const std::string& line) override;
    void SetStatusText(const std::string& text) override;
    void SetSystemLabel(const std::string& text) override { label = text; }
    void DisableButtons() override;
    void EnableButtons() override;
    void ShowCancelButton() override;
    void HideCancelButton() override;
    void SetBusyCursor(bool on) override;
    void ProcessMessages() override;
    void SetProgress(int percent) override;

    std::vector<std::string> memo;
    std::vector<int> progress;
    std::vector<std::string> calls;  // every call but the memo lines and the progress
    std::string label;
    std::string statusText = "(not set)";
    bool buttonsEnabled = true;
    bool cancelShown = false;
    bool busy = false;

    // Headings and progress values go here too when set.
    Transcript* transcript = nullptr;
    // Called after a memo line was added / when messages are processed.
    std::function<void(const std::string&)> onLine;
    std::function<void()> onProcessMessages;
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
