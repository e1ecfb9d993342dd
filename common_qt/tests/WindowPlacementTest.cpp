// Where windows open under a real window manager (Xvfb and openbox, the
// virtual display of scripts/run), and the login box's width for its caption.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QInputDialog>
#include <QLayout>
#include <QTimer>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>

#include "common_qt/CrashReporter.h"
#include "common_qt/QtUiServices.h"
#include "common_qt/WindowPlacement.h"
#include "common_qt/tests/VirtualDisplay.h"

namespace {

// An application object of its own for each test, offscreen unless
// QT_QPA_PLATFORM names another platform (the child runs on xcb).
class AppTest : public ::testing::Test {
protected:
    static bool Platform() {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        return true;
    }
    bool platform = Platform();  // before the application object
    int argc = 1;
    char name[16] = "placement_test";
    char* argv[2] = {name, nullptr};
    std::optional<QApplication> app{std::in_place, argc, argv};
};

// The tests of WindowPlacementUnderWindowManager, run in a child on the
// virtual display.
using WindowPlacement = AppTest;

TEST_F(WindowPlacement, UnderAWindowManagerTheFrameIsCentred) {
    if (InVirtualDisplayChild()) GTEST_SKIP() << "the child runs the measuring tests only";
    std::string output;
    ExpectPassOnVirtualDisplay("WindowPlacementUnderWindowManager.*", "[  PASSED  ] 3 tests", &output);
    std::cout << output;
}

class WindowPlacementUnderWindowManager : public AppTest {
protected:
    void SetUp() override {
        if (!InVirtualDisplayChild())
            GTEST_SKIP() << "runs on the virtual display of WindowPlacement.UnderAWindowManagerTheFrameIsCentred";
    }
};

// Centred before it is shown (the frame not yet known), as the IMD study is.
TEST_F(WindowPlacementUnderWindowManager, CentredBeforeItShows) {
    QDialog window;
    window.setWindowTitle(QStringLiteral("IMD study"));
    window.resize(766, 682);
    CentreOnScreen(window);
    const MeasuredWindow m = ShowFramed(window);
    ASSERT_EQ(m.error, "");
    ASSERT_NE(m.frame, m.client) << "not framed";
    const QPoint frame = OffsetFromScreenCentre(window, m.frame);
    const QPoint client = OffsetFromScreenCentre(window, m.client);
    std::cout << "frame offset " << frame.x() << "," << frame.y() << "; client offset " << client.x() << ","
              << client.y() << "\n";
    EXPECT_LE(std::abs(frame.x()), 1);
    EXPECT_LE(std::abs(frame.y()), 1);
    // The user's own move later stays where it is put.
    window.move(window.pos() + QPoint(37, 23));
    const MeasuredWindow moved = ShowFramed(window);
    EXPECT_EQ(moved.frame.topLeft(), m.frame.topLeft() + QPoint(37, 23));
}

// Centred when first shown, as Outwarder's window is.
TEST_F(WindowPlacementUnderWindowManager, CentredAsItShows) {
    class Window : public QWidget {
    protected:
        void showEvent(QShowEvent* event) override {
            QWidget::showEvent(event);
            if (!centred_) CentreOnScreen(*this);
            centred_ = true;
        }
        bool centred_ = false;
    } window;
    window.setWindowTitle(QStringLiteral("Outwarder"));
    window.resize(420, 250);
    const MeasuredWindow m = ShowFramed(window);
    ASSERT_EQ(m.error, "");
    const QPoint frame = OffsetFromScreenCentre(window, m.frame);
    std::cout << "frame offset " << frame.x() << "," << frame.y() << "\n";
    EXPECT_LE(std::abs(frame.x()), 1);
    EXPECT_LE(std::abs(frame.y()), 1);
}

// The login box (an input box of the UI services, with no window of its own
// program shown yet) is centred by its frame too.
TEST_F(WindowPlacementUnderWindowManager, LoginBoxIsCentred) {
    QtUiServices ui(nullptr);
    MeasuredWindow m;
    QPoint frame(INT_MAX, INT_MAX);
    QTimer::singleShot(0, [&] {
        QWidget* box = QApplication::activeModalWidget();
        ASSERT_NE(box, nullptr);
        m = ShowFramed(*box);
        frame = OffsetFromScreenCentre(*box, m.frame);
        box->close();
    });
    std::string name = "Ann";
    ui.InputBox("USB Tessavox Test Program Login", "Please enter your name or initials", name);
    ASSERT_EQ(m.error, "");
    std::cout << "frame offset " << frame.x() << "," << frame.y() << "\n";
    EXPECT_LE(std::abs(frame.x()), 1);
    EXPECT_LE(std::abs(frame.y()), 1);
}

// The login box is wide enough for the title bar to show its caption whole:
// the caption in the title font and room for the frame's icon and buttons.
TEST_F(WindowPlacement, InputBoxIsWideEnoughForItsCaption) {
    QtUiServices ui(nullptr);
    const QString caption = QStringLiteral("USB Tessavox Test Program Login");
    int width = 0;
    QString title;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        title = box->windowTitle();
        width = box->frameGeometry().width();
        box->reject();
    });
    std::string name = "Ann";
    EXPECT_FALSE(ui.InputBox(caption.toStdString(), "Please enter your name or initials", name));
    EXPECT_EQ(title, caption);
    QFont bold = QApplication::font();
    bold.setBold(true);
    const int text = std::max(QFontMetrics(QFontDatabase::systemFont(QFontDatabase::TitleFont)).horizontalAdvance(caption),
                              QFontMetrics(bold).horizontalAdvance(caption));
    // An icon and three buttons of about 20 pixels each beside the caption.
    EXPECT_GE(width, text + 80) << "caption " << text << " pixels";
}

}  // namespace
