#pragma once
// The identity-chip buttons of the "Engineering tests" page, free of widgets:
// read and show the board's or the probe's record, edit and store the board's,
// wipe either chip. The two windows they use are reached through small
// interfaces, so a test drives the handlers with fakes and the simulator.
#include <string>
#include <vector>

#include "common/DateTime.h"
#include "common/Regional.h"
#include "workbench/chips/IdChipRecords.h"

class TWorkbenchCore;

// The "ID chip data" window.
class IChipMemoView {
public:
    virtual ~IChipMemoView() = default;
    virtual void ClearLines() = 0;
    virtual void AddLine(const std::string& line) = 0;
    // Shows the window modally; returns when it is closed.
    virtual void ShowModal() = 0;
};

// The values of the "Pcb Manufacture Details" dialog.
struct ManufactureDetails {
    TDateTime manufactureDate = 0;  // the date picker's date-time value
    bool teEnabled = false;         // CheckBox1: TeOptions bit 0
    bool dpEnabled = false;         // CheckBox2: DpOptions bit 0
    bool vantexCMode = false;       // CheckBox3: DpOptions bit 1
    std::string ampSerialNum;       // Edit1
    std::string pcbSerialNum;       // Edit2
    std::string assemblersInitials; // Edit3
    std::string testersInitials;    // Edit4
    int pcbIssueNum = 0;            // SpinEdit1
    std::string zq9SerNo;           // Edit5
};

// The "Pcb Manufacture Details" dialog.
class IManufactureDetailsView {
public:
    virtual ~IManufactureDetailsView() = default;
    // Shows the dialog modally, preset with details. On OK: true, and details
    // holds what the dialog shows; on Cancel: false.
    virtual bool Execute(ManufactureDetails& details) = 0;
};

// The questions of the wipe buttons.
inline constexpr const char* kWipePcbQuestion =
    "You are about to delete all data stored in the pcb id chip, 'OK' to continue?";
inline constexpr const char* kWipeProbeQuestion =
    "You are about to delete all data stored in the probe id chip, 'OK' to continue?";
// Store refuses to write over a chip it could not read.
inline constexpr const char* kStoreReadFailedMessage =
    "The pcb id chip could not be read, so nothing was stored. The chip was left as it was; "
    "check the board's connection and try again.";

// Store refuses a true date stored on the chip that the date picker cannot
// show (dateText: that date in the short date format).
std::string StoreUnshowableDateMessage(const std::string& dateText);

// The dates the date picker can take: 14 September 1752 to 31 December 9999.
TDateTime PickerFirstDay();
TDateTime PickerLastDay();
// True when the picker can take the date (a finite value on a day of its range).
bool PickerTakes(TDateTime date);

// The lines the window shows for a record, in order.
std::vector<std::string> PcbRecordLines(const std::string& romId, const PcbIdRecord& record,
                                        const RegionalSettings& rs);
std::vector<std::string> ProbeRecordLines(const std::string& romId, const ProbeIdRecord& record,
                                          const RegionalSettings& rs);

// The five handlers, working on the core's device, records, UI services,
// clock and regional settings. Each handler reads or writes a page image of
// its own. Device failures are reported by the device object and do not
// raise.
class TIdChipHandlers {
public:
    explicit TIdChipHandlers(TWorkbenchCore& core) : core_(core) {}

    // Reads the chip into the core's record (a chip that cannot be read at
    // all counts as blank) and shows its lines in the window.
    void ReadPcb(IChipMemoView& memo);
    void ReadProbe(IChipMemoView& memo);
    // Reads the board's chip, lets the dialog edit the record and writes it
    // back on OK. Writes nothing on Cancel, nor after a page read that failed.
    void StorePcb(IManufactureDetailsView& dialog);
    // After confirmation, erases the chip (every byte 0xFF).
    void WipePcb();
    void WipeProbe();

private:
    void Wipe(ChipKind chip, const char* question);

    TWorkbenchCore& core_;
};
