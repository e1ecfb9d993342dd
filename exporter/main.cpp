/*
 * Implements the export window as the view of TExporterCore. The constructor builds fixed-position
 * widgets first and then hands the window to the core's FormCreate. Date changes, the export
 * button and closing are forwarded to the core, and the core writes back through the view methods:
 * dates, count, export type, location, progress, buttons and cursor. While an export runs,
 * ShowProgress and ProcessMessages are paced by two elapsed timers so each acts at most once per
 * kProgressIntervalMs. SetButtonsEnabled resets that pacing. A close asked for during an export is
 * only recorded, and is carried out once BitBtn1Click returns.
 */
#include "exporter/main.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDateEdit>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QStyle>

#include "common_qt/QtDates.h"
#include "common_qt/QtText.h"
#include "common_qt/WindowPlacement.h"

namespace outwarder {

TForm1::TForm1(IUiServices& ui, IClock& clock, const RegionalSettings& regional,
               ISystemPlatform& platform, IDriveChecks& drives, const std::string& appPath,
               QWidget* parent)
    : QWidget(parent), core_(std::make_unique<TExporterCore>(ui, clock, regional, platform, drives)) {
    // The view methods dereference the widget pointers, so the controls must exist before
    // FormCreate gives the window to the core.
    BuildControls();
    stopped_ = core_->FormCreate(*this, appPath) == TExporterCore::Startup::Stop;
    // On Stop the core's FormClose runs at once; callers see the stop through StartupStopped().
    if (stopped_) core_->FormClose();
}

// The application's override-cursor stack outlives this window, so every wait cursor still pushed
// is popped here to leave it balanced.
TForm1::~TForm1() {
    while (waitCursors_ > 0) SetWaitCursor(false);
}

void TForm1::BuildControls() {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Mirelda utility, Outwarder"));
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(13);
    setFont(font);
    // The controls are placed by absolute geometry with no layout, so the window size is fixed to
    // match them.
    setFixedSize(368, 199);

    auto label = [this](const char* name, const char* text, int x, int y) {
        auto* l = new QLabel(QString::fromLatin1(text), this);
        l->setObjectName(QString::fromLatin1(name));
        l->move(x, y);
        l->adjustSize();
        return l;
    };
    // Builds a value field: an empty label whose Window colour is white. Without auto-fill the
    // label would not paint that background.
    auto boxed = [this](const char* name, int x, int y, int w, int h) {
        auto* l = new QLabel(this);
        l->setObjectName(QString::fromLatin1(name));
        l->setGeometry(x, y, w, h);
        l->setAutoFillBackground(true);
        QPalette p = l->palette();
        p.setColor(QPalette::Window, Qt::white);
        l->setPalette(p);
        return l;
    };
    auto picker = [this](const char* name, int y) {
        auto* d = new QDateEdit(this);
        d->setObjectName(QString::fromLatin1(name));
        d->setGeometry(120, y, 97, 24);
        d->setCalendarPopup(true);
        // Both pickers report to the same core handler. SetDates blocks these signals, so only
        // user edits reach it.
        connect(d, &QDateEdit::dateChanged, this, [this] { DateTimePicker1Change(); });
        return d;
    };

    Bevel1 = new QFrame(this);
    Bevel1->setObjectName(QStringLiteral("Bevel1"));
    Bevel1->setFrameShape(QFrame::Box);
    Bevel1->setFrameShadow(QFrame::Sunken);
    Bevel1->setGeometry(8, 8, 225, 105);
    Label3 = label("Label3", "Select inclusive dates to export", 32, 16);
    Label1 = label("Label1", "Start date", 24, 44);
    Label2 = label("Label2", "End date", 24, 76);
    DateTimePicker1 = picker("DateTimePicker1", 40);
    DateTimePicker2 = picker("DateTimePicker2", 72);

    BitBtn1 = new QPushButton(QStringLiteral("Do Export Now!"), this);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn1->setGeometry(240, 8, 121, 73);
    connect(BitBtn1, &QPushButton::clicked, this, [this] { BitBtn1Click(); });
    BitBtn2 = new QPushButton(style()->standardIcon(QStyle::SP_DialogCloseButton),
                              QStringLiteral("&Close"), this);
    BitBtn2->setObjectName(QStringLiteral("BitBtn2"));
    BitBtn2->setGeometry(240, 88, 121, 25);
    connect(BitBtn2, &QPushButton::clicked, this, [this] { close(); });

    Label6 = label("Label6", "Number of tests performed", 8, 128);
    Label7 = boxed("Label7", 184, 128, 65, 16);
    // The progress label starts empty and hidden; ApplyProgress shows it and HideProgress hides it
    // again.
    Label10 = label("Label10", "", 272, 128);
    Label10->hide();
    Label4 = label("Label4", "Export type", 8, 152);
    Label8 = boxed("Label8", 112, 152, 249, 16);
    Label5 = label("Label5", "Export location", 8, 176);
    Edit1 = new QLineEdit(this);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setGeometry(112, 172, 249, 24);
    Edit1->setReadOnly(true);

    // StrongFocus lets these controls take focus by both tab and click; the tab chain below runs
    // start date, end date, export, close, location.
    for (QWidget* w : std::initializer_list<QWidget*>{DateTimePicker1, DateTimePicker2, BitBtn1,
                                                      BitBtn2, Edit1})
        w->setFocusPolicy(Qt::StrongFocus);
    setTabOrder(DateTimePicker1, DateTimePicker2);
    setTabOrder(DateTimePicker2, BitBtn1);
    setTabOrder(BitBtn1, BitBtn2);
    setTabOrder(BitBtn2, Edit1);
}

void TForm1::SetDates(TDateTime start, TDateTime end) {
    const QString format = QtDateFormat(core_->Regional());
    // The regional display format is applied to each picker before its date. The blocker keeps
    // both changes from raising dateChanged into the core.
    for (auto [picker, date] : {std::pair{DateTimePicker1, start}, std::pair{DateTimePicker2, end}}) {
        const QSignalBlocker block(picker);
        picker->setDisplayFormat(format);
        picker->setDate(ToQDate(date));
    }
}

TDateTime TForm1::StartDate() const { return FromQDate(DateTimePicker1->date()); }
TDateTime TForm1::EndDate() const { return FromQDate(DateTimePicker2->date()); }

void TForm1::SetCountText(const std::string& text) { Label7->setText(FromAnsi(text)); }

void TForm1::HideProgress() { Label10->hide(); }

// An export reports every test; the label is repainted at most every
// kProgressIntervalMs and always at the end (SetButtonsEnabled(true)).
void TForm1::ShowProgress(const std::string& text) {
    pendingProgress_ = FromAnsi(text);
    // Example with texts arriving at 0, 20, 40 and 60 ms: the first is shown at once because the
    // timer is invalid, 20 and 40 are only stored, and at 60 ms the elapsed 60 is at least 50, so
    // the latest text is shown.
    if (!progressShown_.isValid() || progressShown_.elapsed() >= kProgressIntervalMs)
        ApplyProgress();
}

void TForm1::ApplyProgress() {
    // The label is resized only when its text differs, but it is shown and the pace timer
    // restarted on every call.
    if (Label10->text() != pendingProgress_) {
        Label10->setText(pendingProgress_);
        Label10->adjustSize();
    }
    Label10->show();
    progressShown_.start();
}

void TForm1::RestartProgressPace() {
    progressShown_.invalidate();
    messagesProcessed_.invalidate();
}

void TForm1::SetExportType(const std::string& text) { Label8->setText(FromAnsi(text)); }
void TForm1::SetExportLocation(const std::string& text) { Edit1->setText(FromAnsi(text)); }

void TForm1::SetButtonsEnabled(bool enabled) {
    // The buttons go off when an export starts and on when it ends: the last
    // progress text shows, and the next export reports its first test at once.
    if (enabled && !pendingProgress_.isEmpty()) ApplyProgress();
    // With both timers invalid, the next ShowProgress and ProcessMessages act immediately instead
    // of waiting out an interval.
    RestartProgressPace();
    BitBtn1->setEnabled(enabled);
    BitBtn2->setEnabled(enabled);
}

void TForm1::SetWaitCursor(bool on) {
    if (on) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        ++waitCursors_;
    } else if (waitCursors_ > 0) {
        QApplication::restoreOverrideCursor();
        --waitCursors_;
    }
}

// A click or a close is seen within kProgressIntervalMs; the first test of an
// export processes at once.
void TForm1::ProcessMessages() {
    // Example: calls at 0, 30 and 55 ms process events at 0 and 55 ms. The 30 ms call returns
    // because only 30 ms have passed.
    if (messagesProcessed_.isValid() && messagesProcessed_.elapsed() < kProgressIntervalMs) return;
    QCoreApplication::processEvents();
    messagesProcessed_.start();
}

void TForm1::DateTimePicker1Change() { core_->DateTimePicker1Change(); }

void TForm1::BitBtn1Click() {
    core_->BitBtn1Click();
    // A close asked for during the export ends the program now.
    if (core_->CloseRequested() && !core_->Exporting()) close();
}

// Centred on the screen when it first shows, frame included (its size is
// known once the window exists).
void TForm1::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, for instance on restore. Only the first
    // non-spontaneous show centres the window.
    if (centred_ || event->spontaneous()) return;
    centred_ = true;
    CentreOnScreen(*this);
}

void TForm1::closeEvent(QCloseEvent* event) {
    // During an export, a close can only arrive through ProcessMessages. It is recorded and
    // refused so the export finishes; BitBtn1Click then closes the window.
    if (core_->Exporting()) {
        core_->RequestClose();
        event->ignore();
        return;
    }
    // The core's closing work runs only once no export is in progress.
    core_->FormClose();
    event->accept();
}

}  // namespace outwarder
