/*
 * Records the functional test's window calls for inspection and runs the test with its clock and
 * view writing to one transcript, detached afterwards; helpers pick verdict lines, split CSV rows
 * and read a file's last line.
 */
#include "FunctionalTestSupport.h"

void RecordingTestView::ClearMemo() {
    calls.push_back("ClearMemo");
    memo.clear();
}

void RecordingTestView::AddMemoLine(const std::string& line) {
    memo.push_back(line);
    // The "== " prefix marks where each section starts in the transcript.
    if (transcript && IsSectionHeading(line)) transcript->Note("== " + line);
    if (onLine) onLine(line);
}

void RecordingTestView::ShowCancelButton() {
    calls.push_back("ShowCancelButton");
    cancelShown = true;
}

void RecordingTestView::HideCancelButton() {
    calls.push_back("HideCancelButton");
    cancelShown = false;
}

void FunctionalTestFixture::RunFunctionalTest() {
    tclock.transcript = &transcript;
    view.transcript = &transcript;
    test.Run();
    transcript.Flush();
    tclock.transcript = nullptr;
    view.transcript = nullptr;
}

bool IsSectionHeading(const std::string& line) {
    for (const char* heading :
         {ft::kAdcNoiseHeading, ft::kAmp1NoiseHeading, ft::kAmp2NoiseHeading, ft::kHarmonicHeading,
          ft::kIntermodulationHeading, ft::kAttenuatorHeading, ft::kGainsHeading,
          ft::kFrequencyHeading}) {
        // Also matches the amplifier 2 heading, which is the base heading plus the suffix.
        if (line == heading || line == std::string(heading) + ft::kAmplifier2Suffix) return true;
    }
    return false;
}

std::vector<std::string> FunctionalTestFixture::VerdictLines() const {
    std::vector<std::string> out;
    for (const std::string& line : view.memo)
        if (line.rfind("Pass", 0) == 0 || line.rfind("Fail", 0) == 0) out.push_back(line);
    return out;
}

std::vector<std::string> FunctionalTestFixture::CsvFields(const std::string& row) {
    // Starting with one field makes an empty row give one empty field; quotes stay in the fields,
    // e.g. "a,b",c gives "a,b" and c.
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (char c : row) {
        if (c == '"') quoted = !quoted;
        if (c == ',' && !quoted) fields.emplace_back();
        else fields.back() += c;
    }
    return fields;
}

std::string FunctionalTestFixture::LastLine(const std::string& file) {
    std::string text = ReadFileBytes(file);
    // Dropping the final CR LF lets rfind find the break before the last line; text without CR LF
    // comes back whole.
    if (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0) text.resize(text.size() - 2);
    const size_t at = text.rfind("\r\n");
    return at == std::string::npos ? text : text.substr(at + 2);
}
