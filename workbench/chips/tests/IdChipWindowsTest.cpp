// The "ID chip data" window and the "Pcb Manufacture Details" dialog under
// the offscreen platform, and the chip buttons of the main window that use
// them, against the simulated probe interface.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <functional>
#include <memory>

#include "WorkbenchTestSupport.h"
#include "common_qt/CrashReporter.h"
#include "common_qt/QtText.h"
#include "workbench/chips/IDchipmemo.h"
#include "workbench/chips/ManufactureDetails.h"
#include "workbench/main.h"

namespace {

using Kind = RecordingUi::Kind;

// These helpers give a widget's right and bottom edges in its parent's coordinates, for the layout
// margin checks.
int RightEdge(const QWidget* w) { return w->x() + w->width(); }
int BottomEdge(const QWidget* w) { return w->y() + w->height(); }

// Runs action on the modal window that the next call opens, once it is open.
void OnModal(std::function<void(QWidget*)> action) {
    // A zero-delay single shot runs once control reaches an event loop, and a modal window's own
    // loop is one, so the action runs after the window has opened.
    QTimer::singleShot(0, [action = std::move(action)] {
        QWidget* modal = QApplication::activeModalWidget();
        // A failed ASSERT here returns only from the lambda, so the test itself goes on.
        ASSERT_NE(modal, nullptr);
        action(modal);
    });
}

class ChipWindowTest : public WindowTestBase {
protected:
    // The main window on a board whose chip holds pcb.
    TForm1& Open(const ChipImage& pcb = ChipImageFromHex("")) {
        // The chip file holds the given board image and an erased probe image, and is named in the
        // settings before the main window opens so that the window reads from it.
        chipFile = dir.File("chips.bin");
        WriteFileBytes(chipFile, ChipFileBytes(pcb, ChipImageFromHex("")));
        Set("chips.file", chipFile);
        TForm1& f = WindowTestBase::Open();
        // Messages recorded during start-up are cleared so that later counts cover only the test's
        // own actions.
        ui.Clear();
        return f;
    }

    // The board image is read back from the file, so checks see what was actually stored.
    ChipImage PcbChip() const { return ChipFileImage(chipFile, ChipKind::Pcb); }

    void PrintToPdf(const std::string& path, bool accept = true) {
        // The memo window is given a print dialog that prints to path; with accept false that
        // dialog is cancelled.
        IDchipMemoForm->SetPrintDialog(PdfPrintDialog(path, accept));
    }

    std::string chipFile;
};

TEST_F(ChipWindowTest, MemoWindowAsDesigned) {
    TForm1& f = Open();
    TIDchipMemoForm* w = IDchipMemoForm;
    ASSERT_NE(w, nullptr);
    // The dialogs exist before anything opens them, and the tests reach them through these
    // globals.
    EXPECT_EQ(w->parent(), &f);  // created with the main window and kept
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(w->objectName(), "IDchipMemoForm");
    EXPECT_EQ(w->windowTitle(), "ID chip data");
    EXPECT_EQ(w->font().family(), "Arial");
    EXPECT_EQ(w->Memo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(w->BitBtn1->text(), "&Close");
    EXPECT_EQ(w->BitBtn2->text(), "Print");
    // The client area ends 8 pixels right of the memo and 8 below the Close button.
    EXPECT_EQ(w->width(), RightEdge(w->Memo1) + 8);
    EXPECT_EQ(w->height(), BottomEdge(w->BitBtn1) + 8);
    // The Close button sits at or below the bottom edge of the memo.
    EXPECT_GT(w->BitBtn1->y(), BottomEdge(w->Memo1) - 1);
}

TEST_F(ChipWindowTest, DetailsDialogAsDesigned) {
    TForm1& f = Open();
    TManufactureDetailsForm* d = ManufactureDetailsForm;
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->parent(), &f);
    EXPECT_FALSE(d->isVisible());
    EXPECT_EQ(d->windowTitle(), "Pcb Manufacture Details");
    EXPECT_EQ(d->font().family(), "Arial");

    struct Control {
        QWidget* widget;
        const char* name;
        const char* label;
        int maxLength;  // edits only
    };
    const Control controls[] = {
        {d->DateTimePicker1, "DateTimePicker1", "Manufacture Date", 0},
        {d->CheckBox1, "CheckBox1", "TE enabled", 0},
        {d->CheckBox2, "CheckBox2", "DP enabled", 0},
        {d->CheckBox3, "CheckBox3", "VantexC mode", 0},
        {d->Edit1, "Edit1", "Amp serial number", 15},
        {d->Edit2, "Edit2", "PCB serial number", 15},
        {d->Edit3, "Edit3", "Assembler's initials", 3},
        {d->Edit4, "Edit4", "Tester's initials", 3},
        {d->SpinEdit1, "SpinEdit1", "PCB issue number", 0},
        {d->Edit5, "Edit5", "ZQ9/Ser. No.", 15},
        {d->BitBtn1, "BitBtn1", nullptr, 0},
    };
    // Starting at -1 lets the first control sit at y 0 and still pass the ordering check.
    int y = -1;
    for (const Control& c : controls) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.widget->objectName(), c.name);
        EXPECT_GT(c.widget->y(), y);  // top to bottom in this order
        y = c.widget->y();
        if (c.label) {
            QLabel* label = nullptr;
            // A label is matched through its buddy, and if several labels match, the last one
            // found is used.
            for (QLabel* l : d->findChildren<QLabel*>())
                if (l->buddy() == c.widget) label = l;
            ASSERT_NE(label, nullptr);
            EXPECT_EQ(label->text(), c.label);
        }
        // Only line edits carry a length limit, so the zeros in the other entries are never
        // compared.
        if (auto* edit = qobject_cast<QLineEdit*>(c.widget)) {
            EXPECT_EQ(edit->maxLength(), c.maxLength);
        }
    }
    EXPECT_EQ(d->SpinEdit1->minimum(), 0);
    EXPECT_EQ(d->SpinEdit1->maximum(), 100);
    EXPECT_TRUE(d->DateTimePicker1->calendarPopup());
    EXPECT_EQ(d->DateTimePicker1->displayFormat(), "dd.MM.yyyy");  // the regional short date
    EXPECT_EQ(d->BitBtn1->text(), "OK");
    EXPECT_EQ(d->BitBtn2->text(), "Cancel");
    EXPECT_EQ(d->BitBtn2->y(), d->BitBtn1->y());
    // The client area ends 8 pixels right of Edit1 and 8 below the OK button.
    EXPECT_EQ(d->width(), RightEdge(d->Edit1) + 8);
    EXPECT_EQ(d->height(), BottomEdge(d->BitBtn1) + 8);
}

// Preset clamps values to the dialog's limits, and Result keeps the time of day from the preset
// date.
TEST_F(ChipWindowTest, DetailsDialogKeepsItsLimitsAndTheTimeOfDay) {
    Open();
    TManufactureDetailsForm& d = *ManufactureDetailsForm;
    ManufactureDetails in;
    in.manufactureDate = 44906.123456789;  // 11.12.2022 at 02:57:46.6
    in.teEnabled = true;
    in.vantexCMode = true;
    // Eighteen characters are given, and the edit's limit of 15 cuts them to fifteen.
    in.ampSerialNum = "0123456789ABCDEFGH";  // longer than the field
    // The byte 0xFC is shown as ü, and the three-character limit then cuts the initials to Mül.
    in.assemblersInitials = "M\xFC" "ll";    // Windows-1252
    // 500 is above the spin box maximum, so it is clamped to 100.
    in.pcbIssueNum = 500;
    in.zq9SerNo = "ZQ9";
    d.Preset(in);
    EXPECT_EQ(d.DateTimePicker1->text(), "11.12.2022");
    EXPECT_EQ(d.Edit1->text(), "0123456789ABCDE");
    EXPECT_EQ(d.Edit3->text(), QString::fromUtf8("M\u00FCl"));
    EXPECT_EQ(d.SpinEdit1->value(), 100);

    ManufactureDetails out = d.Result();
    EXPECT_EQ(out.manufactureDate, in.manufactureDate);  // unchanged day: the value as read
    EXPECT_TRUE(out.teEnabled);
    // The DP box is unchecked in the dialog, so Result reports DP as disabled.
    EXPECT_FALSE(out.dpEnabled);
    EXPECT_TRUE(out.vantexCMode);
    EXPECT_EQ(out.ampSerialNum, "0123456789ABCDE");
    EXPECT_EQ(out.assemblersInitials, "M\xFCl");
    EXPECT_EQ(out.pcbIssueNum, 100);
    EXPECT_EQ(out.zq9SerNo, "ZQ9");

    // A new day keeps the time of day.
    d.DateTimePicker1->setDate(QDate(2024, 2, 29));
    const DateTimeFields f = DecodeDateTime(d.Result().manufactureDate);
    EXPECT_EQ(f.year, 2024);
    EXPECT_EQ(f.month, 2);
    EXPECT_EQ(f.day, 29);
    EXPECT_EQ(f.hour, 2);
    EXPECT_EQ(f.minute, 57);

    // A negative issue number is clamped up to the spin box minimum of 0.
    in.pcbIssueNum = -3;
    d.Preset(in);
    EXPECT_EQ(d.SpinEdit1->value(), 0);
}

// The chip buttons of the main window reach the handlers and their windows.
TEST_F(ChipWindowTest, ReadShowsTheMemoWindowModally) {
    TForm1& f = Open(ChipImageFromHex(kStoredPcbHex));
    QStringList shown;
    bool modal = false;
    // The action must click Close, because the button click below does not return until the modal
    // window has closed.
    OnModal([&](QWidget* w) {
        modal = w == IDchipMemoForm && w->isModal();
        shown = IDchipMemoForm->Memo1->toPlainText().split(QLatin1Char('\n'));
        IDchipMemoForm->BitBtn1->click();
    });
    f.ReadPcbBtn->click();
    EXPECT_TRUE(modal);
    EXPECT_FALSE(IDchipMemoForm->isVisible());
    // An erased probe image would leave fewer lines, so the count confirms that the board's lines
    // were shown.
    ASSERT_EQ(shown.size(), 16);
    EXPECT_EQ(shown[0], "ROM ID = A60504030201");
    EXPECT_EQ(shown[9], "TestersInitials = ABC");
    // The stored OSVersion of 50 is shown as 5,0.
    EXPECT_EQ(shown[15], "OSVersion = 5,0");

    // The probe's lines replace the board's.
    OnModal([&](QWidget*) {
        shown = IDchipMemoForm->Memo1->toPlainText().split(QLatin1Char('\n'));
        IDchipMemoForm->BitBtn1->click();
    });
    f.ReadProbeBtn->click();
    ASSERT_EQ(shown.size(), 14);
    EXPECT_EQ(shown[0], "ROM ID = NoChip");
}

// Cancel must leave the chip byte for byte as it was, and only OK writes the dialog's values.
TEST_F(ChipWindowTest, StoreWritesWhatTheDialogHoldsOnOkOnly) {
    TForm1& f = Open(ChipImageFromHex(kStoredPcbHex));
    OnModal([&](QWidget* w) {
        EXPECT_EQ(w, ManufactureDetailsForm);
        EXPECT_EQ(ManufactureDetailsForm->Edit1->text(), "A1234");
        ManufactureDetailsForm->Edit1->setText(QStringLiteral("B777"));
        ManufactureDetailsForm->CheckBox2->setChecked(false);
        ManufactureDetailsForm->BitBtn2->click();  // Cancel
    });
    f.StorePcbBtn->click();
    EXPECT_EQ(PcbChip(), ChipImageFromHex(kStoredPcbHex));

    OnModal([&](QWidget*) {
        ManufactureDetailsForm->Edit1->setText(QStringLiteral("B777"));
        ManufactureDetailsForm->CheckBox2->setChecked(false);
        ManufactureDetailsForm->BitBtn1->click();  // OK
    });
    f.StorePcbBtn->click();
    PcbIdRecord r;
    r.LoadFromImage(PcbChip());
    EXPECT_EQ(r.AmpSerialNum(), "B777");
    // DpOptions was 3, and unchecking DP enabled clears its low bit, which leaves 2.
    EXPECT_EQ(r.DpOptions(), 2);
    // The day was not changed, so the stored date is written back exactly as it was read.
    EXPECT_EQ(r.ManufactureDate(), 44906.0);
    EXPECT_EQ(ui.Count(Kind::Error), 0u);
}

TEST_F(ChipWindowTest, WipeAsksFirst) {
    TForm1& f = Open(ChipImageFromHex(kStoredPcbHex));
    // Each queued false answers the next confirmation with Cancel.
    ui.QueueConfirm(false);
    f.WipePcbBtn->click();
    ui.QueueConfirm(false);
    f.WipeProbeBtn->click();
    EXPECT_EQ(ui.Texts(Kind::ConfirmOkCancel),
              (std::vector<std::string>{kWipePcbQuestion, kWipeProbeQuestion}));
    EXPECT_EQ(PcbChip(), ChipImageFromHex(kStoredPcbHex));

    // No answer is queued this time and the wipe goes ahead, leaving the board chip erased.
    f.WipePcbBtn->click();  // OK
    EXPECT_EQ(PcbChip(), ChipImageFromHex(""));
}

TEST_F(ChipWindowTest, PrintsTheMemoLinesAsText) {
    Open();
    TIDchipMemoForm& w = *IDchipMemoForm;
    const QStringList lines = {QStringLiteral("ROM ID = A60504030201"),
                               QStringLiteral("VantexC mode =  Enabled"),
                               QStringLiteral("AssemblersInitials = M\u00FCl"),
                               QStringLiteral("OSVersion = 5,0")};
    // The lines are added in the memo's 8-bit text form, so the ü goes through the same conversion
    // as chip text.
    for (const QString& line : lines) w.AddLine(ToAnsi(line));
    const std::string pdf = dir.File("chip.pdf");
    PrintToPdf(pdf);
    w.BitBtn2->click();
    EXPECT_EQ(printDialogs, 1);
    ASSERT_TRUE(FileExists(pdf));
    // Whitespace is collapsed on both sides, so spacing differences in the PDF text do not matter.
    const QString flat = PdfText(pdf).simplified();
    qsizetype at = 0;
    for (const QString& line : lines) {
        const QString wanted = line.simplified();
        const qsizetype next = flat.indexOf(wanted, at);
        ASSERT_GE(next, 0) << line.toStdString() << " in " << flat.toStdString();
        // Each line is searched for after the end of the previous match, which also checks that
        // the lines print in order.
        at = next + wanted.size();
    }
}

TEST_F(ChipWindowTest, EmptyMemoOrCancelledDialogPrintsNothing) {
    Open();
    TIDchipMemoForm& w = *IDchipMemoForm;
    const std::string pdf = dir.File("none.pdf");
    PrintToPdf(pdf);
    w.BitBtn2->click();
    // The dialog counter stays at zero, which shows that no print dialog was opened.
    EXPECT_EQ(printDialogs, 0);  // an empty memo does not even ask
    EXPECT_FALSE(FileExists(pdf));

    w.AddLine("ROM ID = NoChip");
    // Cancelling still counts as one opened dialog, but no file is written.
    PrintToPdf(pdf, false);
    w.BitBtn2->click();
    EXPECT_EQ(printDialogs, 1);
    EXPECT_FALSE(FileExists(pdf));
}

}  // namespace
