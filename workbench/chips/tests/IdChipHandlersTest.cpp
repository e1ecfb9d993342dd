// The identity-chip handlers against the simulated probe interface: the chips
// live in the simulator's chip file, the windows are fakes.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>

#include "WorkbenchTestSupport.h"
#include "workbench/chips/IdChipHandlers.h"

namespace {

using Kind = RecordingUi::Kind;

class FakeMemo : public IChipMemoView {
public:
    void ClearLines() override { lines.clear(); }
    void AddLine(const std::string& line) override { lines.push_back(line); }
    void ShowModal() override { shown.push_back(lines); }

    std::vector<std::string> lines;
    std::vector<std::vector<std::string>> shown;  // the lines at each showing
};

class FakeDialog : public IManufactureDetailsView {
public:
    bool Execute(ManufactureDetails& details) override {
        preset = details;
        ++shown;
        if (!accept) return false;
        if (edit) edit(details);
        return true;
    }

    bool accept = true;
    std::function<void(ManufactureDetails&)> edit;  // the operator's changes
    std::optional<ManufactureDetails> preset;
    int shown = 0;
};

ChipImage Erased() { return ChipImageFromHex(""); }

ChipImage StoredPcb() { return ChipImageFromHex(kStoredPcbHex); }

// The stored board record with its date replaced by a value no calendar holds.
ChipImage DamagedDatePcb() {
    ChipImage image = StoredPcb();
    const uint8_t huge[8] = {0x9C, 0x75, 0x00, 0x88, 0x3C, 0xE4, 0x37, 0x7E};  // 1e300
    std::copy(std::begin(huge), std::end(huge), image.begin());
    return image;
}

const char* const kStoredProbeHex =
    "0C 50 52 30 30 30 30 30 30 30 30 30 31"   // 0  EepromId "PR0000000001"
    "01"                                        // 13 ProbeType neonate
    "00 00 00 00 00 E0 E2 40"                   // 14 StartDate 38656 (31.10.2005)
    "00 00 00 00 00 00 F8 7F"                   // 22 CalibationDate NaN
    "00 00 00 00 00 00 F0 3F"                   // 30 LevelAt1k 1.0
    "00 00 00 00 00 00 0A C0"                   // 38 LevelAt2k -3.25
    "9A 99 99 99 99 99 B9 3F"                   // 46 LevelAt4k 0.1
    "0A 00 00 00"                               // 54 NumOfTests 10
    "02 00 00 00"                               // 58 NumOfCalibrations 2
    "00 00 00 80"                               // 62 NumOfCalChecks INT32_MIN
    "9C 75 00 88 3C E4 37 7E"                   // 66 LastCalCheckDate 1e300
    "00 00 00 00 08 F9 E5 40"                   // 74 LastUsedDate 45000.25 (15.03.2023)
    "20 4E 75 72 73 65 20 4F 27 42 72 69 65 6E 20 20";  // 82 UserName, length 32 > 15

const std::vector<std::string> kBlankPcbLines = {
    "ROM ID = A60504030201", "EEPROM ID = ",      "ManufactureDate = 30.12.1899",
    "TE = Disabled",         "DP = Disabled",     "VantexC mode =  Disabled",
    "AmpSerialNum = ",       "PcbSerialNum = ",   "AssemblersInitials = ",
    "TestersInitials = ",    "PcbIssueNum = 0",   "ZQ9/Ser. No. = ",
    "TEUsageCount = 0",      "DPUsageCount = 0",  "OSType = Win9x",
    "OSVersion = 0,0"};

const std::vector<std::string> kBlankProbeLines = {
    "ROM ID = 1200000ABCDE",
    "EEPROM ID = ",
    "UserName = ",
    "ProbeType = General",
    "StartDate = 30.12.1899",
    "CalibationDate = 30.12.1899",
    "LevelAt1k = 00,0",
    "LevelAt2k = 00,0",
    "LevelAt4k = 00,0",
    "NumOfTests = 0",
    "NumOfCalibrations = 0",
    "NumOfCalChecks = 0",
    "LastCalCheckDate = 30.12.1899",
    "LastUsedDate = 30.12.1899"};

// A chip page frame: command byte and page address.
struct Page {
    uint8_t command;
    int address;
    bool operator==(const Page&) const = default;
};

void PrintTo(const Page& p, std::ostream* os) {
    *os << "{0x" << std::hex << int(p.command) << std::dec << ", " << p.address << "}";
}

std::vector<Page> FourPages(uint8_t command) {
    return {{command, 0}, {command, 32}, {command, 64}, {command, 96}};
}

std::vector<Page> Concat(std::vector<Page> a, const std::vector<Page>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class ChipHandlerTest : public SimulatedStartTest {
protected:
    // Starts the core on a board whose chips hold pcb and probe.
    void Start(const ChipImage& pcb, const ChipImage& probe = Erased()) {
        chipFile = dir.File("chips.bin");
        WriteFileBytes(chipFile, ChipFileBytes(pcb, probe));
        Set("chips.file", chipFile);
        core.FormCreate(view, Info());
        ASSERT_TRUE(core.DevicePresent);
        ui.Clear();
        sim.ClearFrames();
    }

    ChipImage Chip(ChipKind chip) const { return ChipFileImage(chipFile, chip); }

    PcbIdRecord StoredRecord() const {
        PcbIdRecord r;
        r.LoadFromImage(Chip(ChipKind::Pcb));
        return r;
    }

    // The chip-page frames sent since the last clear (other frames left out).
    std::vector<Page> PageFrames() {
        std::vector<Page> pages;
        for (const Bytes& f : Frames())
            if (f.size() >= 4 && f[0] >= 0x23 && f[0] <= 0x26) {
                pages.push_back({f[0], f[1] | (f[2] << 8)});
                EXPECT_EQ(f[3], 32);
            }
        return pages;
    }

    std::string chipFile;
    TWorkbenchCore core{ui, clock, regional};
    RecordingView view;
    TIdChipHandlers chips{core};
    FakeMemo memo;
    FakeDialog dialog;
};

TEST_F(ChipHandlerTest, ReadShowsTheStoredBoardRecord) {
    Start(StoredPcb());
    chips.ReadPcb(memo);

    const std::vector<std::string> expected = {
        "ROM ID = A60504030201",
        "EEPROM ID = EE0123456789",
        "ManufactureDate = 11.12.2022",
        "TE = Enabled",
        "DP = Enabled",
        "VantexC mode =  Enabled",
        "AmpSerialNum = A1234",
        "PcbSerialNum = PCB-00000000009",
        "AssemblersInitials = JK",
        "TestersInitials = ABC",  // length byte 9: only the declared 3 characters
        "PcbIssueNum = 7",
        "ZQ9/Ser. No. = ZQ9",
        "TEUsageCount = 1000",
        "DPUsageCount = -1",
        "OSType = WinNT",
        "OSVersion = 5,0"};
    ASSERT_EQ(memo.shown.size(), 1u);
    EXPECT_EQ(memo.shown[0], expected);
    EXPECT_EQ(core.PcbRecord.Bytes(), StoredRecord().Bytes());
    // The four pages in address order, then the ROM id; nothing written.
    EXPECT_EQ(PageFrames(), FourPages(0x25));
    EXPECT_EQ(Frames().back(), Bytes{0x02});
    EXPECT_EQ(ui.Entries().size(), 0u);
}

TEST_F(ChipHandlerTest, ReadShowsTheProbeRecordLeavingOutDatesThatCannotBeShown) {
    Set("probe.plugged", "1");
    Start(Erased(), ChipImageFromHex(kStoredProbeHex));
    chips.ReadProbe(memo);

    const std::vector<std::string> expected = {
        "ROM ID = 1200000ABCDE",
        "EEPROM ID = PR0000000001",
        "UserName = Nurse O'Brien  ",
        "ProbeType = Neonate",
        "StartDate = 31.10.2005",
        "LevelAt1k = 01,0",
        "LevelAt2k = -03,3",
        "LevelAt4k = 00,1",
        "NumOfTests = 10",
        "NumOfCalibrations = 2",
        "NumOfCalChecks = -2147483648",
        "LastUsedDate = 15.03.2023"};
    ASSERT_EQ(memo.shown.size(), 1u);
    EXPECT_EQ(memo.shown[0], expected);
    EXPECT_EQ(core.ProbeRecord.NumOfTests(), 10);
    EXPECT_EQ(PageFrames(), FourPages(0x23));
    EXPECT_EQ(Frames().back(), Bytes{0x01});
}

struct BlankCase {
    const char* name;
    bool probePlugged;
    ChipImage pcb;
    bool probe;  // the probe's chip is read, else the board's
    std::vector<std::string> lines;
};

void PrintTo(const BlankCase& c, std::ostream* os) { *os << c.name; }

class BlankChipTest : public ChipHandlerTest, public ::testing::WithParamInterface<BlankCase> {};

// Erased chips, and a probe that is not plugged in (its bus reads 0xFF), show
// the record of zeros.
TEST_P(BlankChipTest, ShowsTheZeroRecord) {
    const BlankCase& c = GetParam();
    Set("probe.plugged", c.probePlugged ? "1" : "0");
    Start(c.pcb);
    if (c.probe) chips.ReadProbe(memo);
    else chips.ReadPcb(memo);
    ASSERT_EQ(memo.shown.size(), 1u);
    EXPECT_EQ(memo.shown[0], c.lines);
    EXPECT_TRUE(c.probe ? core.ProbeRecord.Blank() : core.PcbRecord.Blank());
}

ChipImage WrittenPastTheRecord() {
    ChipImage image = Erased();
    image[100] = 0x00;
    return image;
}

std::vector<std::string> NoProbeLines() {
    std::vector<std::string> lines = kBlankProbeLines;
    lines[0] = "ROM ID = NoChip";
    return lines;
}

INSTANTIATE_TEST_SUITE_P(
    Chips, BlankChipTest,
    ::testing::Values(BlankCase{"ErasedBoard", false, Erased(), false, kBlankPcbLines},
                      BlankCase{"BoardWrittenPastTheRecord", false, WrittenPastTheRecord(), false,
                                kBlankPcbLines},
                      BlankCase{"ErasedProbe", true, Erased(), true, kBlankProbeLines},
                      BlankCase{"NoProbe", false, Erased(), true, NoProbeLines()}),
    [](const auto& info) { return std::string(info.param.name); });

// A board date that no calendar can show: the chip still reads, with a
// placeholder in the date line, and a store repairs it with today's date.
TEST_F(ChipHandlerTest, DamagedBoardDateCanBeReadAndRepaired) {
    Start(DamagedDatePcb());
    chips.ReadPcb(memo);
    ASSERT_EQ(memo.shown.size(), 1u);
    ASSERT_EQ(memo.shown[0].size(), 16u);
    EXPECT_EQ(memo.shown[0][2], "ManufactureDate = (not a valid date)");
    EXPECT_EQ(memo.shown[0][3], "TE = Enabled");
    EXPECT_EQ(ui.Entries().size(), 0u);

    chips.StorePcb(dialog);
    ASSERT_TRUE(dialog.preset);
    EXPECT_EQ(dialog.preset->manufactureDate, clock.Now());
    EXPECT_EQ(dialog.preset->ampSerialNum, "A1234");
    const PcbIdRecord stored = StoredRecord();
    EXPECT_EQ(stored.ManufactureDate(), clock.Now());
    EXPECT_EQ(stored.PcbSerialNum(), "PCB-00000000009");
    EXPECT_EQ(stored.TEUsageCount(), 1000);

    memo.shown.clear();
    chips.ReadPcb(memo);
    EXPECT_EQ(memo.shown.at(0)[2], "ManufactureDate = 02.01.2026");
}

struct PickerDateCase {
    const char* name;
    TDateTime date;
    const char* text;  // the date in the short date format; null: the dialog opens
};

void PrintTo(const PickerDateCase& c, std::ostream* os) { *os << c.name; }

class StorePickerDateTest : public ChipHandlerTest, public ::testing::WithParamInterface<PickerDateCase> {};

// A true board date before the first day the date picker can show: store
// says why in a box and ends before anything is written (the date is not
// replaced with today's); from the picker's first day on the dialog opens.
TEST_P(StorePickerDateTest, RefusesATrueDateThePickerCannotShow) {
    const PickerDateCase& c = GetParam();
    ChipImage image = StoredPcb();
    std::memcpy(image.data(), &c.date, sizeof c.date);
    Start(image);
    dialog.accept = false;
    chips.StorePcb(dialog);
    if (c.text == nullptr) {
        EXPECT_EQ(dialog.shown, 1);
        ASSERT_TRUE(dialog.preset);
        EXPECT_EQ(dialog.preset->manufactureDate, c.date);
        EXPECT_EQ(ui.Entries().size(), 0u);
        return;
    }
    EXPECT_EQ(dialog.shown, 0);
    const auto errors = ui.Texts(Kind::Error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], StoreUnshowableDateMessage(c.text));
    EXPECT_NE(errors[0].find(c.text), std::string::npos);
    for (const Page& p : PageFrames()) EXPECT_EQ(p.command, 0x25);
    EXPECT_EQ(Chip(ChipKind::Pcb), image);
}

INSTANTIATE_TEST_SUITE_P(
    Chips, StorePickerDateTest,
    ::testing::Values(PickerDateCase{"Year1700", EncodeDate(1700, 6, 1), "01.06.1700"},
                      PickerDateCase{"DayBeforeThePicker", EncodeDate(1752, 9, 13), "13.09.1752"},
                      PickerDateCase{"ThePickersFirstDay", EncodeDate(1752, 9, 14), nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChipHandlerTest, StorePresetsTheDialogAndWritesWhatItHolds) {
    Start(StoredPcb());
    dialog.edit = [](ManufactureDetails& d) {
        d.manufactureDate = EncodeDateTime(2024, 5, 6, 7, 8, 9, 0);
        d.teEnabled = false;
        d.dpEnabled = false;
        d.vantexCMode = true;
        d.ampSerialNum = "AMP-SERIAL-NUMBER-XYZ";  // longer than the field
        d.pcbSerialNum = "P2";
        d.assemblersInitials = "XYZW";
        d.testersInitials = "Q";
        d.pcbIssueNum = 100;
        d.zq9SerNo = "Z9-77";
    };
    chips.StorePcb(dialog);

    // The dialog starts from the record as read; strings to their declared length.
    ASSERT_EQ(dialog.shown, 1);
    const ManufactureDetails& p = *dialog.preset;
    EXPECT_EQ(p.manufactureDate, 44906.0);
    EXPECT_TRUE(p.teEnabled);
    EXPECT_TRUE(p.dpEnabled);
    EXPECT_TRUE(p.vantexCMode);
    EXPECT_EQ(p.ampSerialNum, "A1234");
    EXPECT_EQ(p.pcbSerialNum, "PCB-00000000009");
    EXPECT_EQ(p.assemblersInitials, "JK");
    EXPECT_EQ(p.testersInitials, "ABC");
    EXPECT_EQ(p.pcbIssueNum, 7);
    EXPECT_EQ(p.zq9SerNo, "ZQ9");

    // Four pages read, then four written, in address order.
    EXPECT_EQ(PageFrames(), Concat(FourPages(0x25), FourPages(0x26)));
    const ChipImage chip = Chip(ChipKind::Pcb);
    const PcbIdRecord r = StoredRecord();
    EXPECT_EQ(r.ManufactureDate(), EncodeDateTime(2024, 5, 6, 7, 8, 9, 0));
    EXPECT_EQ(r.TeOptions(), 0);
    EXPECT_EQ(r.DpOptions(), 2);
    EXPECT_EQ(r.AmpSerialNum(), "AMP-SERIAL-NUMB");
    EXPECT_EQ(r.PcbSerialNum(), "P2");
    EXPECT_EQ(r.AssemblersInitials(), "XYZ");
    EXPECT_EQ(r.TestersInitials(), "Q");
    EXPECT_EQ(r.PcbIssueNum(), 100);
    EXPECT_EQ(r.ZQ9SerNo(), "Z9-77");
    // What the dialog does not set goes back as read: usage counts, the
    // operating system, the EEPROM id, the reserved bytes and the bytes past
    // the record; the probe's chip is not touched.
    const ChipImage before = StoredPcb();
    for (std::size_t i : {54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64, 65, 66, 67})
        EXPECT_EQ(chip[i], before[i]) << i;
    for (std::size_t i = 68; i < 81; ++i) EXPECT_EQ(chip[i], before[i]) << i;
    for (std::size_t i = 97; i < ChipImageSize; ++i) EXPECT_EQ(chip[i], before[i]) << i;
    EXPECT_EQ(Chip(ChipKind::Probe), Erased());
    EXPECT_EQ(core.PcbRecord.Bytes(), r.Bytes());
    EXPECT_EQ(ui.Entries().size(), 0u);
}

struct StoreCase {
    const char* name;
    ChipImage chip;
    bool today;  // the dialog starts from today's date
};

void PrintTo(const StoreCase& c, std::ostream* os) { *os << c.name; }

ChipImage StrayOptionBits() {
    ChipImage image = StoredPcb();
    image[8] = 0xFE;  // DpOptions 0xFFFE: VantexC mode and every bit the dialog does not show
    image[9] = 0xFF;
    return image;
}

class StoreTest : public ChipHandlerTest, public ::testing::WithParamInterface<StoreCase> {};

// OK without changes writes the record back with only the dialog's bits
// set in the option words, and today's date where none could be taken.
TEST_P(StoreTest, OkWithoutChanges) {
    const StoreCase& c = GetParam();
    Start(c.chip);
    chips.StorePcb(dialog);
    ASSERT_EQ(dialog.shown, 1);
    EXPECT_EQ(dialog.preset->manufactureDate, c.today ? clock.Now() : 44906.0);

    PcbIdRecord read;
    read.LoadFromImage(c.chip);
    ChipImage expected = c.chip;
    PcbIdRecord r = read;
    r.SetManufactureDate(c.today ? clock.Now() : read.ManufactureDate());
    r.SetTeOptions(read.TeOptions() & 1);
    r.SetDpOptions(read.DpOptions() & 3);
    r.SetTestersInitials(read.TestersInitials());  // its length byte becomes the text's
    r.StoreToImage(expected);
    EXPECT_EQ(Chip(ChipKind::Pcb), expected);
    EXPECT_EQ(PageFrames(), Concat(FourPages(0x25), FourPages(0x26)));
}

// Cancel writes nothing, whatever the chip held.
TEST_P(StoreTest, CancelWritesNothing) {
    const StoreCase& c = GetParam();
    Start(c.chip);
    dialog.accept = false;
    chips.StorePcb(dialog);
    ASSERT_EQ(dialog.shown, 1);
    EXPECT_EQ(Chip(ChipKind::Pcb), c.chip);
    EXPECT_EQ(PageFrames(), FourPages(0x25));
}

INSTANTIATE_TEST_SUITE_P(Chips, StoreTest,
                         ::testing::Values(StoreCase{"Stored", StoredPcb(), false},
                                           StoreCase{"StrayOptionBits", StrayOptionBits(), false},
                                           StoreCase{"Blank", Erased(), true},
                                           StoreCase{"DamagedDate", DamagedDatePcb(), true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChipHandlerTest, StoreOnABlankChipStartsFromTodayAndZeros) {
    Start(Erased());
    chips.StorePcb(dialog);
    ASSERT_TRUE(dialog.preset);
    const ManufactureDetails& p = *dialog.preset;
    EXPECT_EQ(p.manufactureDate, clock.Now());
    EXPECT_FALSE(p.teEnabled || p.dpEnabled || p.vantexCMode);
    EXPECT_EQ(p.pcbIssueNum, 0);
    EXPECT_EQ(p.ampSerialNum + p.pcbSerialNum + p.assemblersInitials + p.testersInitials + p.zq9SerNo,
              "");
    const ChipImage chip = Chip(ChipKind::Pcb);
    for (std::size_t i = 8; i < PcbIdRecord::Size; ++i) EXPECT_EQ(chip[i], 0) << i;
    for (std::size_t i = PcbIdRecord::Size; i < ChipImageSize; ++i) EXPECT_EQ(chip[i], 0xFF) << i;
}

struct FaultCase {
    const char* name;
    Settings settings;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class StoreAfterFailedReadTest : public ChipHandlerTest,
                                 public ::testing::WithParamInterface<FaultCase> {};

// A page read that failed leaves the image without a valid record: store
// refuses to write it over the chip and says so.
TEST_P(StoreAfterFailedReadTest, RefusesToWrite) {
    Start(StoredPcb());
    Apply(GetParam().settings);
    chips.StorePcb(dialog);
    EXPECT_EQ(dialog.shown, 0);
    const auto errors = ui.Texts(Kind::Error);
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.back(), kStoreReadFailedMessage);
    for (const Page& p : PageFrames()) EXPECT_EQ(p.command, 0x25);
    EXPECT_EQ(Chip(ChipKind::Pcb), StoredPcb());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, StoreAfterFailedReadTest,
    ::testing::Values(FaultCase{"AckMissing", {{"fault.ack", "missing"}, {"fault.ack_count", "1"}}},
                      FaultCase{"AckWrong", {{"fault.ack", "wrong"}, {"fault.ack_count", "1"}}},
                      FaultCase{"LateByte", {{"fault.late_byte", "1"}}}),
    [](const auto& info) { return std::string(info.param.name); });

struct WipeCase {
    const char* name;
    ChipKind chip;
    bool ok;
};

void PrintTo(const WipeCase& c, std::ostream* os) { *os << c.name; }

class WipeTest : public ChipHandlerTest, public ::testing::WithParamInterface<WipeCase> {};

// Wipe asks first; OK erases the chip (a read then shows the zero record),
// Cancel sends nothing.
TEST_P(WipeTest, AsksThenErases) {
    const WipeCase& c = GetParam();
    const bool pcb = c.chip == ChipKind::Pcb;
    Set("probe.plugged", "1");
    const ChipImage probe = ChipImageFromHex(kStoredProbeHex);
    Start(StoredPcb(), probe);
    ui.QueueConfirm(c.ok);
    if (pcb) chips.WipePcb();
    else chips.WipeProbe();

    EXPECT_EQ(ui.Texts(Kind::ConfirmOkCancel),
              std::vector<std::string>{pcb ? kWipePcbQuestion : kWipeProbeQuestion});
    const ChipImage other = pcb ? probe : StoredPcb();
    EXPECT_EQ(Chip(pcb ? ChipKind::Probe : ChipKind::Pcb), other);
    if (!c.ok) {
        EXPECT_TRUE(Frames().empty());
        EXPECT_EQ(Chip(c.chip), pcb ? StoredPcb() : probe);
        return;
    }
    EXPECT_EQ(PageFrames(), FourPages(pcb ? 0x26 : 0x24));
    for (const Bytes& f : Frames()) {
        ASSERT_EQ(f.size(), 36u);
        for (std::size_t i = 4; i < f.size(); ++i) EXPECT_EQ(f[i], 0xFF);
    }
    EXPECT_EQ(Chip(c.chip), Erased());

    if (pcb) chips.ReadPcb(memo);
    else chips.ReadProbe(memo);
    ASSERT_EQ(memo.shown.size(), 1u);
    std::vector<std::string> zero = pcb ? kBlankPcbLines : kBlankProbeLines;
    EXPECT_EQ(memo.shown[0], zero);
}

INSTANTIATE_TEST_SUITE_P(Chips, WipeTest,
                         ::testing::Values(WipeCase{"PcbOk", ChipKind::Pcb, true},
                                           WipeCase{"PcbCancel", ChipKind::Pcb, false},
                                           WipeCase{"ProbeOk", ChipKind::Probe, true},
                                           WipeCase{"ProbeCancel", ChipKind::Probe, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
