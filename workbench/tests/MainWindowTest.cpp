// The main window under the offscreen platform, started against the simulated
// probe interface.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QCloseEvent>
#include <QDialog>
#include <QFontInfo>
#include <QGroupBox>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <csignal>
#include <functional>
#include <memory>

#include "MeasurementTestSupport.h"
#include "WorkbenchTestSupport.h"
#include "common/IniFile.h"
#include "common/tests/SignalStorm.h"
#include "common_qt/CrashReporter.h"
#include "common_qt/tests/VirtualDisplay.h"
#include "devicelink/D2XXUnit.h"
#include "workbench/measurement/SpectrumChartView.h"
#include "workbench/main.h"

namespace {

// Runs action on the modal window that the next call opens, once it is open.
void OnModal(std::function<void(QWidget*)> action) {
    QTimer::singleShot(0, [action = std::move(action)] {
        QWidget* modal = QApplication::activeModalWidget();
        ASSERT_NE(modal, nullptr);
        action(modal);
    });
}

using Kind = RecordingUi::Kind;

const std::string kCode = "Qx7-Lm2P!9vTz4Rw";

class WindowTest : public WindowTestBase {
protected:
    template <class T>
    T* Find(const char* name) {
        return form->findChild<T*>(QString::fromLatin1(name));
    }

    void PrintToPdf(const std::string& path, bool accept = true) {
        form->SetPrintDialog(PdfPrintDialog(path, accept));
    }
};

struct Caption {
    const char* name;
    const char* text;
};

// The push buttons of the main window.
const Caption kButtons[] = {
    {"FunctionalTestBtn", "Run functional test"},
    {"CancelBtn", "Cancel"},
    {"StimulusOutputBtn", "Stimulus Output"},
    {"GainCheckBtn", "Gain Check"},
    {"AttenuatorBtn", "Attenuator test"},
    {"FrequencyBtn", "Frequency test"},
    {"THDbtn", "Harmonic distortion"},
    {"IMDbtn", "Inter-modulation"},
    {"IMDgraphBtn", "IMD"},
    {"CrosstalkBtn", "Crosstalk test"},
    {"ADCnoiseBtn", "ADC noise"},
    {"AmpNoiseBtn", "Amplifier Noise"},
    {"ReadPcbBtn", "Read Pcb ID && details"},
    {"ReadProbeBtn", "Read Probe ID && details"},
    {"StorePcbBtn", "Store Pcb ID details"},
    {"WipePcbBtn", "Wipe pcb"},
    {"WipeProbeBtn", "Wipe probe"},
    {"PrintBtn", "Print..."},
    {"PrintSetupBtn", "Print setup..."},
    {"BitBtn4", "&Close"},
};

TEST_F(WindowTest, ControlsAndCaptionsAsDesigned) {
    TForm1& f = Open();
    for (const Caption& c : kButtons) {
        auto* b = Find<QPushButton>(c.name);
        ASSERT_NE(b, nullptr) << c.name;
        EXPECT_EQ(b->text(), QString::fromLatin1(c.text)) << c.name;
    }
    EXPECT_EQ(f.OwnButtons().size(), static_cast<qsizetype>(std::size(kButtons)));
    const Caption radios[] = {{"RadioButton1", "Amp1"}, {"RadioButton2", "Amp2"},
                              {"RadioButton3", "Amp1"}, {"RadioButton4", "Amp2"}};
    for (const Caption& c : radios) EXPECT_EQ(Find<QRadioButton>(c.name)->text(), c.text);
    EXPECT_TRUE(Find<QRadioButton>("RadioButton1")->isChecked());
    EXPECT_TRUE(Find<QRadioButton>("RadioButton3")->isChecked());

    auto* pages = Find<QTabWidget>("PageControl1");
    ASSERT_EQ(pages->count(), 3);
    EXPECT_EQ(pages->tabText(0), "Functional Test");
    EXPECT_EQ(pages->tabText(1), "System checks");
    EXPECT_EQ(pages->tabText(2), "Engineering tests");
    EXPECT_EQ(pages->currentIndex(), 0);
    EXPECT_EQ(Find<QLabel>("Label1")->text(), "VantexA system");
    EXPECT_EQ(Find<QPlainTextEdit>("Memo1")->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(Find<QProgressBar>("ProgressBar1")->maximum(), 100);
    EXPECT_FALSE(Find<QProgressBar>("ProgressBar1")->isTextVisible());
    EXPECT_NE(Find<QStatusBar>("StatusBar1"), nullptr);
    EXPECT_NE(Find<QGroupBox>("GroupBox1"), nullptr);
    EXPECT_NE(Find<QGroupBox>("GroupBox2"), nullptr);
    EXPECT_NE(Find<SpectrumChartView>("FFTchart"), nullptr);
    EXPECT_NE(Find<SpectrumChartView>("Chart1"), nullptr);
    EXPECT_EQ(f.font().family(), "Arial");
    EXPECT_EQ(f.font().pixelSize(), 13);
    EXPECT_EQ(Form1, &f);
}

TEST(ProgramApplication, WindowTitlesGetNothingAppended) {
    SetUpApplication(TestApplication());
    // The window system appends the application's display name to every title
    // when one is set; while none is set, the display name follows the
    // application's name.
    const QString name = QCoreApplication::applicationName();
    EXPECT_EQ(name, "USBtessavoxTest");
    QCoreApplication::setApplicationName(QStringLiteral("title-check"));
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), "title-check");
    QCoreApplication::setApplicationName(name);
}

// The login box, the message boxes and the main window in one font: a box
// takes no font from its owner window, so it is the application's font.
TEST_F(WindowTest, BoxesAndTheMainWindowShareOneFont) {
    SetUpApplication(TestApplication());
    TForm1& f = Open();
    QMessageBox box(QMessageBox::Critical, QStringLiteral("USB Tessavox Test Program"),
                    QStringLiteral("No ACK byte returned."), QMessageBox::Ok, &f);
    QInputDialog login(&f);
    const std::string family = QFontInfo(f.font()).family().toStdString();
    EXPECT_EQ(family, "Liberation Sans");
    EXPECT_EQ(QFontInfo(box.font()).family().toStdString(), family);
    EXPECT_EQ(QFontInfo(login.font()).family().toStdString(), family);
    EXPECT_EQ(QFontInfo(box.font()).pixelSize(), QFontInfo(f.font()).pixelSize());
}

// Every warning Qt prints while it lives, for a test to read.
class QtWarnings {
public:
    QtWarnings() {
        messages_ = &messages;
        previous_ = qInstallMessageHandler(&QtWarnings::Handle);
    }
    ~QtWarnings() {
        qInstallMessageHandler(previous_);
        messages_ = nullptr;
    }
    QtWarnings(const QtWarnings&) = delete;
    QtWarnings& operator=(const QtWarnings&) = delete;

    QStringList messages;

private:
    static void Handle(QtMsgType, const QMessageLogContext&, const QString& text) {
        if (messages_) messages_->append(text);
    }
    static inline QStringList* messages_ = nullptr;
    QtMessageHandler previous_ = nullptr;
};

// The printer set-up of "Print setup..." draws its page preview's sample text
// at a quarter of the application font's point size: with the font given in
// pixels alone that size was -0.25, refused by the library (a warning at every
// paint of the dialog) and the text drawn in a font nobody chose.
TEST_F(WindowTest, PrinterSetupDrawsItsPreviewInAFontTheLibraryTakes) {
    SetUpApplication(TestApplication());
    TForm1& f = Open();
    f.show();
    EXPECT_EQ(QFontInfo(QApplication::font()).pixelSize(), 13);
    EXPECT_EQ(QFontInfo(f.font()).pixelSize(), 13);
    const QtWarnings warnings;
    bool shown = false;
    OnModal([&](QWidget* dialog) {
        shown = true;
        for (QSize size : {dialog->size(), QSize(900, 700)}) {
            dialog->resize(size);
            (void)dialog->grab();  // paints every child, the preview included
        }
        static_cast<QDialog*>(dialog)->reject();
    });
    f.PrintSetupBtn->click();
    EXPECT_TRUE(shown);
    for (const QString& text : warnings.messages)
        EXPECT_FALSE(text.contains(QStringLiteral("Point size"))) << text.toStdString();
}

// Both spectrum charts of the main window, at the window's design size, draw
// the labels of their axes whole at every 1 kHz and every 5 dB (or every
// second tick where every tick's label has no room).
TEST_F(WindowTest, ChartsDrawTheirLabelsWholeAtTheDesignSize) {
    WriteFileBytes(dir.File("USBTessavoxTest.ini"), "[Configuration]\r\nEngineeringCode=" + kCode + "\r\n");
    TForm1& f = Open({kCode});
    f.show();
    f.PageControl1->setCurrentWidget(f.TabSheet2);
    EXPECT_TRUE(ChartLabelsWhole(*f.FFTchart, *f.FFTchart->BottomAxis(), f.Core().FFTchart.BottomAxis(),
                                 *f.FFTchart->LeftAxis(), f.Core().FFTchart.LeftAxis()))
        << "FFTchart";
    f.PageControl1->setCurrentWidget(f.TabSheet3);
    ASSERT_EQ(f.PageControl1->currentWidget(), f.TabSheet3);
    EXPECT_TRUE(ChartLabelsWhole(*f.Chart1, *f.Chart1->BottomAxis(), f.Core().Chart1.BottomAxis(),
                                 *f.Chart1->LeftAxis(), f.Core().Chart1.LeftAxis()))
        << "Chart1";
}

TEST_F(WindowTest, SignedOnEnablesEveryButtonAndShowsTheVersion) {
    TForm1& f = Open();
    EXPECT_EQ(f.StatusBarText(), "Device present! UsbPic  v1.004");
    for (QPushButton* b : f.OwnButtons())
        EXPECT_TRUE(b->isEnabled()) << b->objectName().toStdString();
    EXPECT_TRUE(f.CancelBtn->isHidden());
    EXPECT_EQ(f.windowTitle(), "USB Tessavox Test  v1.0.0.1  Issue date = 05.03.2024");
    EXPECT_EQ(ui.Count(Kind::Message), 0u);
}

TEST_F(WindowTest, NoDeviceLeavesEveryButtonDisabled) {
    Set("device.count", "0");
    TForm1& f = Open();
    EXPECT_EQ(f.StatusBarText(), "USB Device not detected!");
    for (QPushButton* b : f.OwnButtons())
        EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();
    // The radio buttons are not buttons in this sense.
    EXPECT_TRUE(f.RadioButton2->isEnabled());

    f.close();
    EXPECT_FALSE(f.isVisible());
    EXPECT_EQ(IniFile(dir.File("USBTessavoxTest.ini")).ReadString("Configuration", "UserName", ""),
              "Tester");
}

TEST_F(WindowTest, ButtonsSwitchTogetherHiddenOnesIncluded) {
    TForm1& f = Open();
    // A dialog and a window parented to the main window keep their buttons as they are.
    auto* dialog = new QDialog(&f);
    auto* dialogButton = new QPushButton(QStringLiteral("OK"), dialog);
    dialog->show();
    auto* window = new QWidget(&f, Qt::Window);
    auto* windowButton = new QPushButton(QStringLiteral("Start"), new QWidget(window));
    windowButton->setEnabled(false);

    f.DisableButtons();
    for (const Caption& c : kButtons) EXPECT_FALSE(Find<QPushButton>(c.name)->isEnabled()) << c.name;
    EXPECT_TRUE(f.RadioButton1->isEnabled());
    EXPECT_TRUE(dialogButton->isEnabled());
    f.EnableButtons();
    for (const Caption& c : kButtons) EXPECT_TRUE(Find<QPushButton>(c.name)->isEnabled()) << c.name;
    EXPECT_TRUE(f.CancelBtn->isHidden());
    EXPECT_FALSE(windowButton->isEnabled());
}

TEST_F(WindowTest, LibraryMissingShowsTheCrashReportersBoxAndSkipsTheRest) {
    LoadMissingLibrary();
    ui.Clear();
    TForm1& f = Open();
    EXPECT_EQ(ui.Texts(Kind::Error), std::vector<std::string>{kNoDriverLibraryMessage});
    EXPECT_EQ(ui.Count(Kind::Input), 0u);
    EXPECT_EQ(f.windowTitle(), "USB Tessavox Test");
    EXPECT_EQ(f.StatusBarText(), "");
    for (QPushButton* b : f.OwnButtons()) EXPECT_FALSE(b->isEnabled());
    EXPECT_TRUE(f.CancelBtn->isHidden());
    EXPECT_NE(ReadFileBytes(dir.File("bugreport.txt")).find(kNoDriverLibraryMessage),
              std::string::npos);
    EXPECT_FALSE(FileExists(dir.File("USBTessavoxTest.Log")));
}

struct GuardCase {
    const char* name;
    bool codeInSettings;
    std::vector<std::string> arguments;
    bool refused;
};

void PrintTo(const GuardCase& c, std::ostream* os) { *os << c.name; }

class PageGuardTest : public WindowTest, public ::testing::WithParamInterface<GuardCase> {};

TEST_P(PageGuardTest, EngineeringPageOnlyWithTheCode) {
    const GuardCase& c = GetParam();
    if (c.codeInSettings)
        WriteFileBytes(dir.File("USBTessavoxTest.ini"),
                       "[Configuration]\r\nEngineeringCode=" + kCode + "\r\n");
    TForm1& f = Open(c.arguments);
    f.PageControl1->setCurrentIndex(1);  // "System checks" is always open
    EXPECT_EQ(f.PageControl1->currentIndex(), 1);
    f.PageControl1->setCurrentIndex(2);
    if (c.refused) {
        EXPECT_EQ(ui.Texts(Kind::Message),
                  std::vector<std::string>{"This page is not enabled, Engineering staff only"});
        EXPECT_EQ(f.PageControl1->currentIndex(), 0);
    } else {
        EXPECT_EQ(ui.Count(Kind::Message), 0u);
        EXPECT_EQ(f.PageControl1->currentIndex(), 2);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Access, PageGuardTest,
    ::testing::Values(GuardCase{"NoArgument", true, {}, true},
                      GuardCase{"CodeGiven", true, {kCode}, false},
                      GuardCase{"OneLetterInAnotherCase", true, {"Qx7-Lm2P!9vTz4RW"}, true},
                      GuardCase{"NoCodeInSettings", false, {kCode}, true},
                      GuardCase{"CodeNotFirst", true, {"x", kCode}, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowTest, AmplifierChoiceMirrorsBetweenThePages) {
    TForm1& f = Open();
    struct Step {
        QRadioButton* clicked;
        QRadioButton* twin;
        bool amp1;
    };
    const Step steps[] = {{f.RadioButton2, f.RadioButton4, false},
                          {f.RadioButton3, f.RadioButton1, true},
                          {f.RadioButton4, f.RadioButton2, false},
                          {f.RadioButton1, f.RadioButton3, true}};
    for (const Step& s : steps) {
        s.clicked->click();
        EXPECT_TRUE(s.clicked->isChecked()) << s.clicked->objectName().toStdString();
        EXPECT_TRUE(s.twin->isChecked()) << s.twin->objectName().toStdString();
        EXPECT_EQ(f.Core().Amp1Selected, s.amp1);
    }
}

TEST_F(WindowTest, CancelButtonOnlyRequestsCancel) {
    TForm1& f = Open();
    f.CancelBtnClick();
    EXPECT_TRUE(f.Core().CancelRequested);
}

// Every editable text area of the program's windows (the main window's memo,
// the identity-chip memo and any other) takes a paste with nothing to paste as
// a no-op: Qt 6.4 crashes on clipboard data without a single format, which is
// what the X clipboard and selection give while nobody owns them. Copied text
// still pastes. On the X display nothing copied is the clipboard and the
// selection that nobody owns (and a middle click pastes the selection);
// offscreen, data without a format stands in for it.
void CheckPastesIntoEveryTextArea(TForm1& f) {
    QList<QWidget*> areas;
    for (QPlainTextEdit* area : f.findChildren<QPlainTextEdit*>())
        if (!area->isReadOnly()) areas << area;
    for (QTextEdit* area : f.findChildren<QTextEdit*>())
        if (!area->isReadOnly()) areas << area;
    ASSERT_GE(areas.size(), 2) << "the main window's memo and the identity-chip memo";
    QClipboard* clipboard = QGuiApplication::clipboard();
    const bool x11 = QGuiApplication::platformName() == QLatin1String("xcb");
    const auto nothingCopied = [&] {
        for (QClipboard::Mode mode : {QClipboard::Clipboard, QClipboard::Selection}) {
            if (mode == QClipboard::Selection && !clipboard->supportsSelection()) continue;
            if (x11)
                clipboard->clear(mode);  // nobody owns it
            else
                clipboard->setMimeData(new QMimeData, mode);
        }
    };
    const auto text = [](QWidget* area) {
        if (auto* plain = qobject_cast<QPlainTextEdit*>(area)) return plain->toPlainText().toStdString();
        return qobject_cast<QTextEdit*>(area)->toPlainText().toStdString();
    };
    // The text, with the cursor after it.
    const auto setText = [](QWidget* area, const QString& value) {
        if (auto* plain = qobject_cast<QPlainTextEdit*>(area)) {
            plain->setPlainText(value);
            plain->moveCursor(QTextCursor::End);
        } else {
            qobject_cast<QTextEdit*>(area)->setPlainText(value);
            qobject_cast<QTextEdit*>(area)->moveCursor(QTextCursor::End);
        }
    };
    const auto viewport = [](QWidget* area) { return static_cast<QAbstractScrollArea*>(area)->viewport(); };
    for (QWidget* area : areas) {
        SCOPED_TRACE(area->window()->objectName().toStdString() + "/" + area->objectName().toStdString());
        setText(area, QStringLiteral("kept"));
        for (const QKeySequence& paste : {QKeySequence(Qt::CTRL | Qt::Key_V), QKeySequence(Qt::SHIFT | Qt::Key_Insert)}) {
            nothingCopied();
            QTest::keySequence(area, paste);
            EXPECT_EQ(text(area), "kept") << paste.toString().toStdString();
        }
        if (clipboard->supportsSelection()) {
            nothingCopied();
            QTest::mouseClick(viewport(area), Qt::MiddleButton, {}, QPoint(5, 5));
            EXPECT_EQ(text(area), "kept") << "middle click";
            setText(area, QStringLiteral("kept"));  // the click put the cursor at the start
        }
        clipboard->setText(QStringLiteral(" and pasted"));
        QTest::keySequence(area, QKeySequence(Qt::CTRL | Qt::Key_V));
        EXPECT_EQ(text(area), "kept and pasted");
    }
    clipboard->clear();
}

TEST_F(WindowTest, EveryTextAreaTakesAPasteWithNothingToPasteAsANoOp) {
    CheckPastesIntoEveryTextArea(Open());
}

// The same on the X display of scripts/run, in a child run of this program.
TEST_F(WindowTest, OnTheXDisplayEveryTextAreaTakesAPasteWithNothingToPasteAsANoOp) {
    if (InVirtualDisplayChild()) return CheckPastesIntoEveryTextArea(Open());
    ExpectPassOnVirtualDisplay("WindowTest.OnTheXDisplayEveryTextAreaTakesAPasteWithNothingToPasteAsANoOp", "[  PASSED  ] 1 test");
}

TEST_F(WindowTest, PrintsTheMemoAsTextInOrder) {
    TForm1& f = Open();
    QStringList lines;
    for (int i = 1; i <= 130; ++i) lines << QStringLiteral("Line %1 of the report").arg(i);
    lines[0] = QStringLiteral("Functional Test  @ 02.01.2026 10:20:30");
    lines[1] = QStringLiteral("Amp1 noise level  Pass  -95,3 dB");
    f.Memo1->setPlainText(lines.join(QLatin1Char('\n')));
    const std::string pdf = dir.File("memo.pdf");
    PrintToPdf(pdf);
    f.PrintBtnClick();
    ASSERT_TRUE(FileExists(pdf));
    const QString text = PdfText(pdf);
    // The text extraction does not keep runs of blanks.
    const QString flat = text.simplified();
    qsizetype at = 0;
    for (const QString& line : lines) {
        const QString wanted = line.simplified();
        const qsizetype next = flat.indexOf(wanted, at);
        ASSERT_GE(next, 0) << line.toStdString();
        at = next + wanted.size();
    }
    EXPECT_GE(text.count(QLatin1Char('\f')), 2);  // more than one page
}

TEST_F(WindowTest, EmptyMemoOrCancelledDialogPrintsNothing) {
    TForm1& f = Open();
    const std::string pdf = dir.File("none.pdf");
    PrintToPdf(pdf);
    f.PrintBtnClick();
    EXPECT_EQ(printDialogs, 1);
    EXPECT_FALSE(FileExists(pdf));

    f.Memo1->setPlainText(QStringLiteral("something"));
    PrintToPdf(pdf, false);
    f.PrintBtnClick();
    EXPECT_EQ(printDialogs, 2);
    EXPECT_FALSE(FileExists(pdf));
}

TEST_F(WindowTest, PrintsTheChartOnWhiteAndTurnsItBlackAgain) {
    TForm1& f = Open();
    SpectrumChart& chart = f.Core().FFTchart;
    for (int k = 1; k <= 204; ++k) {
        chart.AddXY("Series1", k / 20.4, -100 + k % 7);
        if (k % 20 == 0) chart.AddXY("IMDbar", k / 20.4, -40, chart_colors::White);
        else chart.AddXY("IMDbar", k / 20.4, -110 + k % 5);
    }
    f.PageControl1->setCurrentIndex(1);
    QCoreApplication::processEvents();  // the page is laid out as the user would see it
    const std::string pdf = dir.File("chart.pdf");
    PrintToPdf(pdf);
    f.PrintBtnClick();
    ASSERT_TRUE(FileExists(pdf));
    const QString text = PdfText(pdf);
    EXPECT_TRUE(text.contains(QStringLiteral("FFT spectrum"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("KHz")));

    // Rendered small: a black chart background would blacken much of the page.
    QProcess p;
    p.start(QStringLiteral("pdftoppm"),
            {QStringLiteral("-r"), QStringLiteral("15"), QStringLiteral("-gray"),
             QStringLiteral("-singlefile"), QString::fromStdString(pdf),
             QString::fromStdString(dir.File("chart"))});
    ASSERT_TRUE(p.waitForFinished(30000));
    const std::string pgm = ReadFileBytes(dir.File("chart.pgm"));
    ASSERT_GT(pgm.size(), 100u);
    const std::size_t header = pgm.find("255\n") + 4;
    std::size_t dark = 0;
    for (std::size_t i = header; i < pgm.size(); ++i)
        if (static_cast<unsigned char>(pgm[i]) < 64) ++dark;
    EXPECT_LT(dark * 10, pgm.size() - header);

    EXPECT_EQ(f.Core().FFTchart.Background(), chart_colors::Black);
    EXPECT_EQ(f.FFTchart->chart()->backgroundBrush().color(), QColor(Qt::black));
}

TEST_F(WindowTest, AnExceptionInAHandlerEndsInTheErrorBoxAndTheBugReport) {
    TForm1& f = Open();
    f.Memo1->setPlainText(QStringLiteral("line"));
    PrintToPdf(dir.File("no-such-folder/out.pdf"));
    const QPointF centre(f.PrintBtn->width() / 2.0, f.PrintBtn->height() / 2.0);
    const QPointF global = f.PrintBtn->mapToGlobal(centre);
    QMouseEvent press(QEvent::MouseButtonPress, centre, global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, centre, global, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(f.PrintBtn, &press);
    QApplication::sendEvent(f.PrintBtn, &release);
    EXPECT_EQ(printDialogs, 1);
    ASSERT_EQ(ui.Count(Kind::Error), 1u);
    const std::string report = ReadFileBytes(dir.File("bugreport.txt"));
    EXPECT_NE(report.find(ui.Texts(Kind::Error)[0]), std::string::npos) << report;
    EXPECT_TRUE(f.isVisible());
}

TEST_F(WindowTest, CloseWaitsForAMeasurementToEnd) {
    TForm1& f = Open();
    f.Core().MeasurementRunning = true;
    EXPECT_FALSE(f.close());
    EXPECT_TRUE(f.isVisible());
    EXPECT_FALSE(FileExists(dir.File("USBTessavoxTest.ini")));
    EXPECT_TRUE(f.Core().CloseRequested);

    f.Core().MeasurementRunning = false;
    sim.ClearFrames();
    EXPECT_TRUE(f.close());
    EXPECT_EQ(Frames(), (std::vector<Bytes>{{0x16}}));
    EXPECT_EQ(IniFile(dir.File("USBTessavoxTest.ini")).ReadString("Configuration", "UserName", ""),
              "Tester");
}

// The program itself on a program folder whose settings hold the tester's
// name (quoted; the close writes it back without quotes), started and waited
// for until its login box waits: the log's first line is written before the
// login box opens, and the program handles the signals before it makes its
// window.
void StartProgram(QProcess& p, const TempDir& dir) {
    WriteFileBytes(dir.File("USBTessavoxTest.ini"), "[Configuration]\r\nUserName = \"Ann Lee\"\r\n");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QString::fromLatin1(ProgramPlatform()));
    env.insert(QStringLiteral("TESSAVOX_APP_DIR"), QString::fromStdString(dir.Path()));
    env.insert(QString::fromLatin1(kDriverLibraryVariable), QStringLiteral(PROBESIM_LIBRARY_PATH));
    env.remove(QStringLiteral("PROBESIM_CONFIG"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(TESSAVOX_BINARY_DIR "/workbench/USBtessavoxTest"), {});
    ASSERT_TRUE(p.waitForStarted(30000));
    const std::string logFile = dir.File("USBTessavoxTest.Log");
    for (int i = 0; i < 3000 && !FileExists(logFile) && p.state() == QProcess::Running; ++i)
        p.waitForFinished(10);
    ASSERT_TRUE(FileExists(logFile));
}

// The program ended through its close: status 0, the tester's name stored.
void ExpectClosedNormally(const QProcess& p, const TempDir& dir) {
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << "ended by signal " << p.exitCode();
    EXPECT_EQ(p.exitCode(), 0);
    EXPECT_NE(ReadFileBytes(dir.File("USBTessavoxTest.Log")).find("\r\nUser = Ann Lee\r\n"),
              std::string::npos);
    EXPECT_NE(ReadFileBytes(dir.File("USBTessavoxTest.ini")).find("UserName=Ann Lee\r\n"), std::string::npos)
        << ReadFileBytes(dir.File("USBTessavoxTest.ini"));
}

// The program itself, ended by a signal as by a terminal's Ctrl+C, a closed
// terminal or kill: the login box that waits at the time is closed (its
// cancel keeps the stored name), then the main window closes as its close box
// would and stores the tester's name, and the program ends normally.
TEST(ProgramSignals, TermIntAndHupEndTheProgramThroughItsClose) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        TempDir dir;
        QProcess p;
        ASSERT_NO_FATAL_FAILURE(StartProgram(p, dir));
        ASSERT_EQ(::kill(static_cast<pid_t>(p.processId()), signal), 0);
        ASSERT_TRUE(p.waitForFinished(60000));
        ExpectClosedNormally(p, dir);
    }
}

// TERM, then HUP and INT every 10 ms until the program has ended: each later
// signal is the same request as the first, so the close runs to its end and
// the program ends with the close's status.
TEST(ProgramSignals, SignalsUntilTheEndAreTheSameRequest) {
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        TempDir dir;
        QProcess p;
        ASSERT_NO_FATAL_FAILURE(StartProgram(p, dir));
        SignalUntilEnded(static_cast<pid_t>(p.processId()), [&p](int ms) {
            return p.state() == QProcess::NotRunning || p.waitForFinished(ms);
        });
        ASSERT_EQ(p.state(), QProcess::NotRunning);
        ExpectClosedNormally(p, dir);
    }
}

// The same with the program on a real X display: Xvfb and the window manager,
// as scripts/run shows it.
TEST(ProgramSignalsOnADisplay, SignalsUntilTheEndAreTheSameRequest) {
    if (InVirtualDisplayChild()) GTEST_SKIP() << "the child runs the signal test only";
    ExpectPassOnVirtualDisplay("ProgramSignals.SignalsUntilTheEndAreTheSameRequest", "[  PASSED  ] 1 test");
}

}  // namespace
