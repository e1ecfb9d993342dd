/*
 * Builds the functional test's report. The verdict rules compare values, mostly in hundredths of a
 * dB, against the header's limits. The report object stores every added line for the log and
 * passes it straight to the memo sink. Header and StartCsvRow open a run; each section method then
 * adds its verdict, any failure line, the separator and its CSV fields; the two Append methods
 * write everything out at the end.
 */
#include "workbench/measurement/FunctionalTestReport.h"

#include "common/AnsiText.h"
#include "common/TobrinsUtils.h"
#include "workbench/measurement/MeasurementFrame.h"

namespace ft {

bool AdcNoisePasses(int32_t peak) { return frame::Below(peak, kAdcNoiseLimit); }
bool AmpNoisePasses(int32_t peak) { return frame::Below(peak, kAmpNoiseLimit); }
// Unlike the verdict limits, this bound is inclusive: a noise peak of exactly -8800 (-88.0 dB)
// counts as amplifier 2 present.
bool Amp2Present(int32_t peak) { return peak >= kAmp2PresentFrom; }
bool HarmonicPasses(int32_t second) { return frame::Below(second, kSecondHarmonicLimit); }
bool IntermodulationPasses(int32_t product) {
    return frame::Below(product, kIntermodulationLimit);
}
// Each bound is strict: a slope of 1.0025 with correlation 0.999 passes, while a slope of exactly
// 0.998 fails, and so does a correlation of exactly 0.998.
bool AttenuatorPasses(double slope, double correlation) {
    return kSlopeLow < slope && slope < kSlopeHigh && correlation > kCorrelationLimit;
}
// HiGain must lie within 0.50 dB of 0, and LoGain within 0.50 dB of 0.30 dB; for example, a LoGain
// of 79 passes and 80 fails on the bound.
bool GainsPass(int32_t hiGain, int32_t loGain) {
    return frame::Within(hiGain, 0, kHiGainTolerance) &&
           frame::Within(loGain, kLoGainTarget, kLoGainTolerance);
}
// The high corner must lie within 6700 ± 400 Hz and the low corner within 430 ± 15 Hz, so a low
// corner of 444 Hz passes and 445 Hz fails.
bool CornersPass(int32_t lowHz, int32_t highHz) {
    return frame::Within(highHz, kHighCornerTarget, kHighCornerTolerance) &&
           frame::Within(lowHz, kLowCornerTarget, kLowCornerTolerance);
}

// Hundredths become dB with two decimals: a hiGain of -12 and a loGain of 30 print as -0.12 and
// 0.30 with a point as the decimal separator.
std::string GainsText(int32_t hiGain, int32_t loGain, const RegionalSettings& rs) {
    return ",  HiGain = " + FormatFloat("0.00", hiGain / 100.0L, rs) + "dB,  LoGain = " +
           FormatFloat("0.00", loGain / 100.0L, rs) + "dB";
}

std::string AttenuatorText(double slope, double correlation, const RegionalSettings& rs) {
    return ",  Slope = " + FormatFloat("0.000", slope, rs) +
           ",  Correlation = " + FormatFloat("0.000", correlation, rs);
}

// A field goes in bare unless it holds a comma or a quote, as a regional number format may
// produce; otherwise it is quoted whole.
std::string CsvField(const std::string& text, bool quoteAlways) {
    if (!quoteAlways && text.find_first_of(",\"") == std::string::npos) return text;
    return DoubleQuoted(text);
}

}  // namespace ft

TFunctionalTestReport::TFunctionalTestReport(const RegionalSettings& regional,
                                             std::function<void(const std::string&)> memo)
    : regional_(regional), memo_(std::move(memo)) {}

// The line is stored before the sink is called, and an empty sink is skipped, so the report also
// works without a window.
void TFunctionalTestReport::Line(const std::string& text) {
    lines_.push_back(text);
    if (memo_) memo_(text);
}

void TFunctionalTestReport::Heading(const std::string& text) { Line(text); }

void TFunctionalTestReport::Heading(const char* text, int amplifier) {
    Line(std::string(text) + (amplifier == 2 ? ft::kAmplifier2Suffix : ""));
}

// Writes eight lines. Enabled tests bit 0 of the TE and DP options, V6 tests bit 1 of the DP
// options, and the OS version is held in tenths, so 40 prints as 4.0.
void TFunctionalTestReport::Header(TDateTime start, const std::string& testerName,
                                   const std::string& romId, const PcbIdRecord& board) {
    const auto enabled = [](bool on) { return on ? "Enabled" : "Disabled"; };
    Line("Functional Test  @ " + DateTimeToStr(start, regional_));
    Line("User = " + testerName);
    Line("");
    Line("ROM ID = " + romId + ",   EEPROM ID = " + board.EepromId() + "   ManufactureDate = " +
         ChipDateOrPlaceholder(board.ManufactureDate(), regional_));
    Line(std::string("TE = ") + enabled(board.TeOptions() & 1) + ",   DP = " +
         enabled(board.DpOptions() & 1) + ",   V6=" + ((board.DpOptions() & 2) ? "yes" : "no") +
         ",   AmpSerialNum = " + board.AmpSerialNum() + ",   PcbSerialNum = " +
         board.PcbSerialNum());
    Line("AssemblersInitials = " + board.AssemblersInitials() + ",   TestersInitials = " +
         board.TestersInitials() + ",   PcbIssueNum = " + std::to_string(board.PcbIssueNum()) +
         ",   ZQ9/Ser. no. = " + board.ZQ9SerNo());
    Line("TEUsageCount = " + std::to_string(board.TEUsageCount()) +
         ",    DPUsageCount = " + std::to_string(board.DPUsageCount()) +
         (board.OSTypeNT() ? ",   OSType = WinNT" : ",   OSType = Win9x") + ",   OSVersion = " +
         FormatFloat("0.0", static_cast<long double>(board.OSVersion()) / 10.0L, regional_));
    Line(ft::kSeparator);
}

// Assigns rather than appends, so each call starts the row over. The tester name and the
// ID-prefixed ROM id are always quoted; the date and time are quoted only when needed.
void TFunctionalTestReport::StartCsvRow(TDateTime start, const std::string& testerName,
                                        const std::string& romId) {
    csv_ = ft::CsvField(DateToStr(start, regional_)) + "," +
           ft::CsvField(TimeToStr(start, regional_)) + "," + ft::CsvField(testerName, true) + "," +
           ft::CsvField("ID" + romId, true);
}

void TFunctionalTestReport::CsvValue(const std::string& text) { csv_ += "," + ft::CsvField(text); }

// A value in hundredths shown with the format's decimals (half away from zero).
std::string TFunctionalTestReport::Level(int32_t hundredths, const char* format) const {
    return FormatFloat(format, static_cast<long double>(hundredths) / 100.0L, regional_);
}

// A device failure turns a passing result into Fail. The verdict is recorded first, and the
// device's status text follows on its own line.
void TFunctionalTestReport::Verdict(bool pass, const std::string& rest,
                                    const DeviceFailure& failure) {
    const bool verdict = pass && !failure.has_value();
    verdicts_.push_back(verdict);
    Line(frame::VerdictText(verdict) + rest);
    if (failure) Line("The device did not answer: " + *failure);
}

// The noise sections have no toCsv switch: their peak always goes into the row with one decimal.
void TFunctionalTestReport::AdcNoise(int32_t peak, const DeviceFailure& failure) {
    Verdict(ft::AdcNoisePasses(peak), ",  peak level = " + Level(peak, "0.0") + "dB", failure);
    Line(ft::kSeparator);
    CsvValue(Level(peak, "0.0"));
}

void TFunctionalTestReport::Amp1Noise(int32_t peak, const DeviceFailure& failure) {
    Verdict(ft::AmpNoisePasses(peak), ",  peak level = " + Level(peak, "0.0") + "dB", failure);
    Line(ft::kSeparator);
    CsvValue(Level(peak, "0.0"));
}

void TFunctionalTestReport::Amp2Noise(int32_t peak, const DeviceFailure& failure) {
    Verdict(ft::AmpNoisePasses(peak), ",  peak level = " + Level(peak, "0.0") + "dB", failure);
    // Presence is judged from the same peak as the verdict and printed between the verdict and the
    // separator.
    Line(ft::Amp2Present(peak) ? "Amplifier 2 present." : "Amplifier 2 absent.");
    Line(ft::kSeparator);
    CsvValue(Level(peak, "0.0"));
}

// Only the second harmonic decides the verdict; the third is shown and stored as well. Without
// toCsv the lines are still written.
void TFunctionalTestReport::Harmonics(int32_t second, int32_t third, const DeviceFailure& failure,
                                      bool toCsv) {
    Verdict(ft::HarmonicPasses(second),
            ",  2nd Harmonic = " + Level(second, "0.0") + "dB,  3rd Harmonic = " +
                Level(third, "0.0") + "dB",
            failure);
    Line(ft::kSeparator);
    if (!toCsv) return;
    CsvValue(Level(second, "0.0"));
    CsvValue(Level(third, "0.0"));
}

void TFunctionalTestReport::Intermodulation(int32_t product, const DeviceFailure& failure,
                                            bool toCsv) {
    Verdict(ft::IntermodulationPasses(product), ",  2F1-F2 = " + Level(product, "0.0") + "dB",
            failure);
    Line(ft::kSeparator);
    if (toCsv) CsvValue(Level(product, "0.0"));
}

void TFunctionalTestReport::Attenuator(double slope, double correlation,
                                       const DeviceFailure& failure, bool toCsv) {
    Verdict(ft::AttenuatorPasses(slope, correlation),
            ft::AttenuatorText(slope, correlation, regional_), failure);
    Line(ft::kSeparator);
    if (!toCsv) return;
    CsvValue(FormatFloat("0.000", slope, regional_));
    CsvValue(FormatFloat("0.000", correlation, regional_));
}

void TFunctionalTestReport::Gains(int32_t hiGain, int32_t loGain, const DeviceFailure& failure,
                                  bool toCsv) {
    Verdict(ft::GainsPass(hiGain, loGain), ft::GainsText(hiGain, loGain, regional_), failure);
    Line(ft::kSeparator);
    if (!toCsv) return;
    CsvValue(Level(hiGain, "0.00"));
    CsvValue(Level(loGain, "0.00"));
}

void TFunctionalTestReport::Corners(int32_t lowHz, int32_t highHz, const DeviceFailure& failure,
                                    bool toCsv) {
    Verdict(ft::CornersPass(lowHz, highHz),
            ",  3dB pts. Low = " + std::to_string(lowHz) + "Hz,  High = " +
                std::to_string(highHz) + "Hz",
            failure);
    Line(ft::kSeparator);
    if (!toCsv) return;
    CsvValue(std::to_string(lowHz));
    CsvValue(std::to_string(highHz));
}

// The block's first line carries the time of writing, not the start time shown in the header.
void TFunctionalTestReport::AppendToLog(const std::string& logFile, TDateTime now) const {
    WriteLineToFile(logFile, "Functional Test  @ " + DateTimeToStr(now, regional_), true);
    for (const std::string& line : lines_) WriteLineToFile(logFile, line, true);
}

void TFunctionalTestReport::AppendCsvRow(const std::string& csvFile) const {
    WriteLineToFile(csvFile, csv_, true);
}
