/*
 * Builds the manufacture-details dialog in code and moves ManufactureDetails values into and out
 * of its controls. The constructor lays out one labelled row per control, adds an OK and Cancel
 * row, and fixes the dialog's size. It then registers the dialog in the global pointer, which the
 * destructor clears. Execute calls Preset, runs the dialog modally, and calls Result only on OK.
 * preset_ carries the preset date from Preset to Result, so the time of day survives and an
 * unchanged day returns the exact stored value.
 */
#include "workbench/chips/ManufactureDetails.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>
#include <algorithm>

#include "common_qt/QtDates.h"
#include "common_qt/QtText.h"
#include "workbench/chips/IdChipRecords.h"

// Null until a dialog has been built.
TManufactureDetailsForm* ManufactureDetailsForm = nullptr;

TManufactureDetailsForm::TManufactureDetailsForm(const RegionalSettings& regional, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("ManufactureDetailsForm"));
    setWindowTitle(QStringLiteral("Pcb Manufacture Details"));
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(13);
    setFont(font);

    auto* grid = new QGridLayout;
    int row = 0;
    // row is captured by reference, so each call fills the next grid row and the order of the add
    // calls is the order on screen.
    auto add = [&](const char* label, QWidget* control, const char* name) {
        control->setObjectName(QString::fromLatin1(name));
        auto* l = new QLabel(QString::fromLatin1(label), this);
        l->setBuddy(control);
        grid->addWidget(l, row, 0);
        grid->addWidget(control, row, 1);
        ++row;
    };
    // Lengths come from the record's declared string lengths (15 or 3), so an edit holds no more
    // characters than its field stores.
    auto edit = [this](int maxLength) {
        auto* e = new QLineEdit(this);
        e->setMaxLength(maxLength);
        return e;
    };

    DateTimePicker1 = new QDateEdit(this);
    DateTimePicker1->setCalendarPopup(true);
    DateTimePicker1->setDisplayFormat(QtDateFormat(regional));
    // The range comes from PickerFirstDay and PickerLastDay, the same limits PickerTakes checks in
    // Preset and Result.
    DateTimePicker1->setDateRange(ToQDate(PickerFirstDay()), ToQDate(PickerLastDay()));
    CheckBox1 = new QCheckBox(this);
    CheckBox2 = new QCheckBox(this);
    CheckBox3 = new QCheckBox(this);
    Edit1 = edit(PcbIdRecord::SerialNumLength);
    Edit2 = edit(PcbIdRecord::SerialNumLength);
    Edit3 = edit(PcbIdRecord::InitialsLength);
    Edit4 = edit(PcbIdRecord::InitialsLength);
    SpinEdit1 = new QSpinBox(this);
    // Values 0 to 100 all fit the record's 16-bit issue number.
    SpinEdit1->setRange(0, 100);
    Edit5 = edit(PcbIdRecord::SerialNumLength);
    Edit1->setMinimumWidth(160);

    add("Manufacture Date", DateTimePicker1, "DateTimePicker1");
    add("TE enabled", CheckBox1, "CheckBox1");
    add("DP enabled", CheckBox2, "CheckBox2");
    add("VantexC mode", CheckBox3, "CheckBox3");
    add("Amp serial number", Edit1, "Edit1");
    add("PCB serial number", Edit2, "Edit2");
    add("Assembler's initials", Edit3, "Edit3");
    add("Tester's initials", Edit4, "Edit4");
    add("PCB issue number", SpinEdit1, "SpinEdit1");
    add("ZQ9/Ser. No.", Edit5, "Edit5");

    BitBtn1 = new QPushButton(QStringLiteral("OK"), this);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn1->setIcon(style()->standardIcon(QStyle::SP_DialogOkButton));
    BitBtn1->setDefault(true);
    BitBtn2 = new QPushButton(QStringLiteral("Cancel"), this);
    BitBtn2->setObjectName(QStringLiteral("BitBtn2"));
    BitBtn2->setIcon(style()->standardIcon(QStyle::SP_DialogCancelButton));
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(BitBtn1);
    buttons->addWidget(BitBtn2);
    buttons->addStretch(1);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(buttons);

    connect(BitBtn1, &QPushButton::clicked, this, &QDialog::accept);
    connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);
    FormCreate();
    ManufactureDetailsForm = this;
}

TManufactureDetailsForm::~TManufactureDetailsForm() {
    // The global is cleared only when it points at this dialog, so destroying an older dialog
    // leaves a newer registration in place.
    if (ManufactureDetailsForm == this) ManufactureDetailsForm = nullptr;
}

void TManufactureDetailsForm::FormCreate() {
    // The client area ends 8 pixels right of Edit1 and 8 below the OK button;
    // a dialog of fixed size.
    layout()->setContentsMargins(8, 8, 8, 8);
    // FormCreate uses layout(), which exists only after the QVBoxLayout is built on this in the
    // constructor. SetFixedSize makes the layout's size hint the window's fixed size, and
    // adjustSize applies it now.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    adjustSize();
}

bool TManufactureDetailsForm::Execute(ManufactureDetails& details) {
    Preset(details);
    if (exec() != QDialog::Accepted) return false;
    // On Cancel, details is left exactly as the caller passed it.
    details = Result();
    return true;
}

void TManufactureDetailsForm::Preset(const ManufactureDetails& details) {
    preset_ = details.manufactureDate;
    // A date the picker cannot take (NaN, or outside its range) shows today, but preset_ still
    // holds the original value, so Result can tell the picked day from it.
    DateTimePicker1->setDate(PickerTakes(preset_) ? ToQDate(preset_) : QDate::currentDate());
    CheckBox1->setChecked(details.teEnabled);
    CheckBox2->setChecked(details.dpEnabled);
    CheckBox3->setChecked(details.vantexCMode);
    Edit1->setText(FromAnsi(details.ampSerialNum));
    Edit2->setText(FromAnsi(details.pcbSerialNum));
    Edit3->setText(FromAnsi(details.assemblersInitials));
    Edit4->setText(FromAnsi(details.testersInitials));
    SpinEdit1->setValue(details.pcbIssueNum);
    Edit5->setText(FromAnsi(details.zq9SerNo));
}

ManufactureDetails TManufactureDetailsForm::Result() const {
    ManufactureDetails d;
    const QDate picked = DateTimePicker1->date();
    // With the day unchanged, the preset is returned bit for bit: 44906.0 stays 44906.0.
    if (PickerTakes(preset_) && picked == ToQDate(preset_)) {
        d.manufactureDate = preset_;
    } else {
        // A new day at the preset's time of day.
        DateTimeFields time{};
        // When the preset cannot be taken, the time fields stay zero and the picked day is stored
        // at midnight. Otherwise a preset at 07:08:09 moved to another day keeps 07:08:09.
        if (PickerTakes(preset_)) time = DecodeDateTime(preset_);
        d.manufactureDate = EncodeDateTime(picked.year(), picked.month(), picked.day(), time.hour,
                                           time.minute, time.second, time.millisecond);
    }
    d.teEnabled = CheckBox1->isChecked();
    d.dpEnabled = CheckBox2->isChecked();
    d.vantexCMode = CheckBox3->isChecked();
    d.ampSerialNum = ToAnsi(Edit1->text());
    d.pcbSerialNum = ToAnsi(Edit2->text());
    d.assemblersInitials = ToAnsi(Edit3->text());
    d.testersInitials = ToAnsi(Edit4->text());
    d.pcbIssueNum = SpinEdit1->value();
    d.zq9SerNo = ToAnsi(Edit5->text());
    return d;
}
