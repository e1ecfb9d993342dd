// "Run functional test" in the main window (offscreen) on the simulated board:
// the handler, the Cancel button, a close request while it runs, and an error
// that ends it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <filesystem>
#include <functional>

#include "WorkbenchTestSupport.h"
#include "workbench/measurement/FunctionalTestReport.h"

namespace {

using Kind = RecordingUi::Kind;

class FunctionalTestWindowTest : public WindowTestBase {
protected:
    void SetUp() override {
        WindowTestBase::SetUp();
        Open();
        ui.Clear();
    }

    QStringList Memo() const { return form->Memo1->toPlainText().split(QLatin1Char('\n')); }
    bool MemoHas(const char* line) const { return Memo().contains(QString::fromLatin1(line)); }
    // Calls `act` once, from the progress bar, as soon as the memo holds `line`.
    void WhenMemoHas(const char* line, std::function<void()> act) {
        QObject::connect(form->ProgressBar1, &QProgressBar::valueChanged, form.get(),
                         [this, line, act, done = false](int) mutable {
                             if (done || !MemoHas(line)) return;
                             done = true;
                             act();
                         });
    }
    void ExpectUsableAgain() {
        for (QPushButton* b : form->findChildren<QPushButton*>()) {
            if (b != form->CancelBtn) {
                EXPECT_TRUE(b->isEnabled()) << b->objectName().toStdString();
            }
        }
        EXPECT_FALSE(form->CancelBtn->isVisible());
        EXPECT_FALSE(form->CancelBtn->isEnabled());
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        EXPECT_FALSE(form->Core().MeasurementRunning);
    }
};

TEST_F(FunctionalTestWindowTest, HealthyRunFromTheButton) {
    bool busyWhileRunning = false;
    bool cancelUsableWhileRunning = false;
    bool othersDisabledWhileRunning = false;
    WhenMemoHas(ft::kAmp1NoiseHeading, [&] {
        const QCursor* cursor = QApplication::overrideCursor();
        busyWhileRunning = cursor != nullptr && cursor->shape() == Qt::WaitCursor;
        cancelUsableWhileRunning = form->CancelBtn->isVisible() && form->CancelBtn->isEnabled();
        othersDisabledWhileRunning =
            !form->FunctionalTestBtn->isEnabled() && !form->BitBtn4->isEnabled();
    });
    form->FunctionalTestBtn->click();

    EXPECT_TRUE(busyWhileRunning);
    EXPECT_TRUE(cancelUsableWhileRunning);
    EXPECT_TRUE(othersDisabledWhileRunning);
    const QStringList memo = Memo();
    ASSERT_GE(memo.size(), 3);
    EXPECT_EQ(memo.first(), QStringLiteral("Functional Test  @ 02.01.2026 10:20:30"));
    EXPECT_EQ(memo[memo.size() - 2], QStringLiteral("Functional test complete!"));
    EXPECT_EQ(memo.last(), QString());
    EXPECT_EQ(memo.filter(QRegularExpression(QStringLiteral("^Pass,"))).size(), 13);
    EXPECT_EQ(form->Label1->text(), QStringLiteral("VantexB system"));
    EXPECT_EQ(form->ProgressBar1->value(), 100);
    EXPECT_EQ(form->StatusBarText(), QString());
    EXPECT_EQ(ui.Entries().size(), 0u);
    EXPECT_EQ(clock.TotalWaitMs(), 24300u);  // recorded, not slept
    ExpectUsableAgain();
}

// Cancel clicked during section 5 is taken at the next section boundary.
TEST_F(FunctionalTestWindowTest, CancelTakesEffectAtTheNextSection) {
    WhenMemoHas(ft::kIntermodulationHeading, [&] {
        QMetaObject::invokeMethod(form->CancelBtn, &QPushButton::click, Qt::QueuedConnection);
    });
    form->FunctionalTestBtn->click();
    EXPECT_TRUE(MemoHas("Intermodulation distortion - Amplifier 2"));
    EXPECT_FALSE(MemoHas(ft::kAttenuatorHeading));
    EXPECT_TRUE(MemoHas(ft::kComplete));
    ExpectUsableAgain();
}

// A close request while the test runs is refused and ends the test like Cancel;
// once the log and the results are written the window closes.
TEST_F(FunctionalTestWindowTest, CloseWhileRunningIsRefusedThenDoneAfterTheResults) {
    WhenMemoHas(ft::kAdcNoiseHeading, [&] {
        QMetaObject::invokeMethod(form.get(), &QWidget::close, Qt::QueuedConnection);
    });
    form->FunctionalTestBtn->click();
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(MemoHas(ft::kAmp1NoiseHeading));
    EXPECT_FALSE(MemoHas(ft::kAmp2NoiseHeading));
    EXPECT_TRUE(MemoHas(ft::kComplete));
    const std::string log = ReadFileBytes(dir.File("USBTessavoxTest.Log"));
    EXPECT_EQ(log.substr(log.size() - 29), std::string(ft::kSeparator) + "\r\n");
}

// A log that cannot be written: the error box and the bug report, and the
// window is usable again.
TEST_F(FunctionalTestWindowTest, RunFileErrorEndsInTheErrorBox) {
    std::filesystem::remove(dir.File("USBTessavoxTest.Log"));
    std::filesystem::create_directory(dir.File("USBTessavoxTest.Log"));
    WhenMemoHas(ft::kAdcNoiseHeading, [&] {
        QMetaObject::invokeMethod(form->CancelBtn, &QPushButton::click, Qt::QueuedConnection);
    });
    form->FunctionalTestBtn->click();
    EXPECT_EQ(ui.Count(Kind::Error), 1u);
    EXPECT_TRUE(FileExists(dir.File("bugreport.txt")));
    EXPECT_FALSE(MemoHas(ft::kComplete));
    ExpectUsableAgain();
}

}  // namespace
