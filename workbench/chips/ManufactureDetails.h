#pragma once
// The "Pcb Manufacture Details" dialog: the board record's fields that the
// program sets, edited before a store. Created at start-up and kept.
#include <QDialog>

#include "common/Regional.h"
#include "workbench/chips/IdChipHandlers.h"

class QCheckBox;
class QDate;
class QDateEdit;
class QLineEdit;
class QPushButton;
class QSpinBox;

class TManufactureDetailsForm : public QDialog, public IManufactureDetailsView {
    Q_OBJECT
public:
    // Dates show in the regional short date format.
    TManufactureDetailsForm(const RegionalSettings& regional, QWidget* parent = nullptr);
    ~TManufactureDetailsForm() override;

    // IManufactureDetailsView: Preset, modal dialog, and on OK Result.
    bool Execute(ManufactureDetails& details) override;

    // The controls preset from details (a date the picker cannot take shows
    // today).
    void Preset(const ManufactureDetails& details);
    // What the controls hold. The date-time keeps the preset's time of day
    // (and is the preset itself while its day is unchanged).
    ManufactureDetails Result() const;

    QDateEdit* DateTimePicker1 = nullptr;
    QCheckBox* CheckBox1 = nullptr;  // "TE enabled"
    QCheckBox* CheckBox2 = nullptr;  // "DP enabled"
    QCheckBox* CheckBox3 = nullptr;  // "VantexC mode"
    QLineEdit* Edit1 = nullptr;      // "Amp serial number"
    QLineEdit* Edit2 = nullptr;      // "PCB serial number"
    QLineEdit* Edit3 = nullptr;      // "Assembler's initials"
    QLineEdit* Edit4 = nullptr;      // "Tester's initials"
    QSpinBox* SpinEdit1 = nullptr;   // "PCB issue number"
    QLineEdit* Edit5 = nullptr;      // "ZQ9/Ser. No."
    QPushButton* BitBtn1 = nullptr;  // OK
    QPushButton* BitBtn2 = nullptr;  // Cancel

private:
    void FormCreate();

    TDateTime preset_ = 0;
};

extern TManufactureDetailsForm* ManufactureDetailsForm;
