/*
 * Turns identity-chip images into display lines and back. The read handlers load a chip image into
 * the core's record and show its lines modally. StorePcb reads the board chip, edits the record
 * through a dialog and writes the page back. The wipes write an image filled with 0xFF after
 * confirmation. Because the records live in the core, a read or store leaves PcbRecord or
 * ProbeRecord holding the last image loaded. PickerTakes decides whether a stored date can be
 * offered to the date picker.
 */
#include "workbench/chips/IdChipHandlers.h"

#include <cmath>
#include <exception>

#include "common/Numeric.h"
#include "devicelink/usb_base.h"
#include "workbench/WorkbenchCore.h"

TDateTime PickerFirstDay() { return EncodeDate(1752, 9, 14); }
TDateTime PickerLastDay() { return EncodeDate(9999, 12, 31); }

bool PickerTakes(TDateTime date) {
    // NaN and infinities fail isfinite first; adding 1.0 to the last day lets a value later on
    // that last day pass.
    return std::isfinite(date) && date >= PickerFirstDay() && date < PickerLastDay() + 1.0;
}

std::string StoreUnshowableDateMessage(const std::string& dateText) {
    return "The pcb id chip holds the manufacture date " + dateText +
           ", which lies before 14 September 1752, the first day the date picker can show, so "
           "nothing was stored. The chip was left as it was.";
}

namespace {

// The DP option uses two bits: DpOptions 3 gives DP and VantexC both Enabled, and 2 gives DP
// Disabled and VantexC Enabled.
std::string EnabledText(bool on) { return on ? "Enabled" : "Disabled"; }

// A whole chip read into the image; a read that raises leaves the chip to
// count as blank.
ChipImage ReadOrBlank(tUSBbase& device, ChipKind chip) {
    ChipImage image{};
    try {
        ReadChipImage(device, chip, image);
    } catch (const std::exception&) {
        // A throw can leave the image partly read; filling every byte stops a part-record from
        // being shown.
        image.fill(0xFF);
    }
    return image;
}

void ShowLines(IChipMemoView& memo, const std::vector<std::string>& lines) {
    memo.ClearLines();
    for (const std::string& line : lines) memo.AddLine(line);
    // Shown only after every line has been added, because the modal call blocks until the window
    // closes.
    memo.ShowModal();
}

}  // namespace

std::vector<std::string> PcbRecordLines(const std::string& romId, const PcbIdRecord& r,
                                        const RegionalSettings& rs) {
    return {
        "ROM ID = " + romId,
        "EEPROM ID = " + r.EepromId(),
        // A date that no calendar can show still has its line, with the placeholder.
        "ManufactureDate = " + ChipDateOrPlaceholder(r.ManufactureDate(), rs),
        "TE = " + EnabledText((r.TeOptions() & 1) != 0),
        "DP = " + EnabledText((r.DpOptions() & 1) != 0),
        "VantexC mode =  " + EnabledText((r.DpOptions() & 2) != 0),
        "AmpSerialNum = " + r.AmpSerialNum(),
        "PcbSerialNum = " + r.PcbSerialNum(),
        "AssemblersInitials = " + r.AssemblersInitials(),
        "TestersInitials = " + r.TestersInitials(),
        "PcbIssueNum = " + std::to_string(r.PcbIssueNum()),
        "ZQ9/Ser. No. = " + r.ZQ9SerNo(),
        "TEUsageCount = " + std::to_string(r.TEUsageCount()),
        "DPUsageCount = " + std::to_string(r.DPUsageCount()),
        std::string("OSType = ") + (r.OSTypeNT() ? "WinNT" : "Win9x"),
        "OSVersion = " + FormatFloat("0.0", r.OSVersion() / 10.0L, rs),
    };
}

std::vector<std::string> ProbeRecordLines(const std::string& romId, const ProbeIdRecord& r,
                                          const RegionalSettings& rs) {
    std::vector<std::string> lines{
        "ROM ID = " + romId,
        "EEPROM ID = " + r.EepromId(),
        "UserName = " + r.UserName(),
        std::string("ProbeType = ") + (r.ProbeType() == 1 ? "Neonate" : "General"),
    };
    // A probe date that cannot be shown leaves its line out.
    auto addDate = [&](const char* name, TDateTime date) {
        // Unlike the board's manufacture date, which gets a placeholder, a probe date with no text
        // leaves no line.
        if (const auto text = ChipDateText(date, rs)) lines.push_back(name + *text);
    };
    addDate("StartDate = ", r.StartDate());
    addDate("CalibationDate = ", r.CalibationDate());
    // The "00.0" format pads to two integer digits, so 5.2 shows as "05.2".
    lines.push_back("LevelAt1k = " + FormatFloat("00.0", r.LevelAt1k(), rs));
    lines.push_back("LevelAt2k = " + FormatFloat("00.0", r.LevelAt2k(), rs));
    lines.push_back("LevelAt4k = " + FormatFloat("00.0", r.LevelAt4k(), rs));
    lines.push_back("NumOfTests = " + std::to_string(r.NumOfTests()));
    lines.push_back("NumOfCalibrations = " + std::to_string(r.NumOfCalibrations()));
    lines.push_back("NumOfCalChecks = " + std::to_string(r.NumOfCalChecks()));
    addDate("LastCalCheckDate = ", r.LastCalCheckDate());
    addDate("LastUsedDate = ", r.LastUsedDate());
    return lines;
}

void TIdChipHandlers::ReadPcb(IChipMemoView& memo) {
    // A read failure shows the blank record's lines. The ROM ID comes from the device separately,
    // not from the image.
    core_.PcbRecord.LoadFromImage(ReadOrBlank(core_.Device, ChipKind::Pcb));
    ShowLines(memo, PcbRecordLines(core_.Device.GetPcbID(), core_.PcbRecord, core_.Regional()));
}

void TIdChipHandlers::ReadProbe(IChipMemoView& memo) {
    core_.ProbeRecord.LoadFromImage(ReadOrBlank(core_.Device, ChipKind::Probe));
    ShowLines(memo,
              ProbeRecordLines(core_.Device.GetProbeID(), core_.ProbeRecord, core_.Regional()));
}

void TIdChipHandlers::StorePcb(IManufactureDetailsView& dialog) {
    tUSBbase& device = core_.Device;
    // The page image keeps bytes 97 to 127 as read; they go back unchanged.
    ChipImage image{};
    const uint32_t failuresBefore = device.FailureCount();
    // This read has no catch, so a throw leaves StorePcb before the record is touched; a failure
    // reported only through the counter is caught below.
    ReadChipImage(device, ChipKind::Pcb, image);
    if (device.FailureCount() != failuresBefore) {
        // What the image holds now is no record: writing it back could
        // destroy a good chip.
        core_.Ui().ErrorBox(kStoreReadFailedMessage);
        return;
    }
    PcbIdRecord& record = core_.PcbRecord;
    record.LoadFromImage(image);

    // A blank chip skips this check. A non-blank date that fails PickerTakes and has no text falls
    // through and is replaced by now below.
    if (!record.Blank() && !PickerTakes(record.ManufactureDate())) {
        // A true date the picker cannot show: replacing it with today's would
        // lose it unasked, so the store ends here, before anything is written.
        if (const auto text = ChipDateText(record.ManufactureDate(), core_.Regional())) {
            core_.Ui().ErrorBox(StoreUnshowableDateMessage(*text));
            return;
        }
    }

    ManufactureDetails details;
    // A blank chip, or a stored value that is no date (a damaged chip), starts from now.
    details.manufactureDate = record.Blank() || !PickerTakes(record.ManufactureDate())
                                  ? core_.Clock().Now()
                                  : record.ManufactureDate();
    details.teEnabled = (record.TeOptions() & 1) != 0;
    details.dpEnabled = (record.DpOptions() & 1) != 0;
    details.vantexCMode = (record.DpOptions() & 2) != 0;
    details.ampSerialNum = record.AmpSerialNum();
    details.pcbSerialNum = record.PcbSerialNum();
    details.assemblersInitials = record.AssemblersInitials();
    details.testersInitials = record.TestersInitials();
    details.pcbIssueNum = record.PcbIssueNum();
    details.zq9SerNo = record.ZQ9SerNo();

    // A cancelled dialog writes nothing, but PcbRecord already holds the image read above.
    if (!dialog.Execute(details)) return;

    record.SetManufactureDate(details.manufactureDate);
    record.SetTeOptions(details.teEnabled ? 1 : 0);
    // Rebuilds both option bits: DP on with VantexC off gives 1, and both on give 3.
    record.SetDpOptions(static_cast<uint16_t>((details.dpEnabled ? 1 : 0) |
                                              (details.vantexCMode ? 2 : 0)));
    record.SetAmpSerialNum(details.ampSerialNum);
    record.SetPcbSerialNum(details.pcbSerialNum);
    record.SetAssemblersInitials(details.assemblersInitials);
    record.SetTestersInitials(details.testersInitials);
    record.SetPcbIssueNum(num::Narrow<uint16_t>(details.pcbIssueNum));
    record.SetZQ9SerNo(details.zq9SerNo);

    // Writing the record into the image that was read keeps every byte the record does not set.
    record.StoreToImage(image);
    WriteChipImage(device, ChipKind::Pcb, image);
}

void TIdChipHandlers::WipePcb() { Wipe(ChipKind::Pcb, kWipePcbQuestion); }

void TIdChipHandlers::WipeProbe() { Wipe(ChipKind::Probe, kWipeProbeQuestion); }

void TIdChipHandlers::Wipe(ChipKind chip, const char* question) {
    // Cancelling returns before anything is written.
    if (!core_.Ui().ConfirmOkCancel(question)) return;
    ChipImage erased;
    erased.fill(0xFF);
    WriteChipImage(core_.Device, chip, erased);
}
