// A TERM signal to the test's own process, with the boxes of the programs
// open: each box is closed as its close box would (a question answered "No",
// an input box cancelled), then the main window is asked to close, once.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <csignal>

#include "common_qt/QtUiServices.h"
#include "common_qt/SignalClose.h"

namespace {

// An application object of its own for each test.
class SignalCloserTest : public ::testing::Test {
protected:
    int argc = 1;
    char name[12] = "signal_test";
    char* argv[2] = {name, nullptr};
    QApplication app{argc, argv};
};

}  // namespace

TEST_F(SignalCloserTest, ClosesTheOpenBoxesThenAsksTheMainWindowOnce) {
    QWidget window;
    window.show();
    int asked = 0;
    SignalCloser closer([&] {
        ++asked;
        return true;  // a refused close: the window stays open
    });
    QtUiServices ui(&window, QStringLiteral("Test"));

    QTimer::singleShot(0, [] { ::raise(SIGTERM); });
    EXPECT_FALSE(ui.Confirm("Are you sure you want to wipe the probe?"));
    EXPECT_TRUE(closer.Requested());

    // A box that opens later, while the refused close waits, is closed too.
    std::string name = "Ann";
    EXPECT_FALSE(ui.InputBox("Login", "Please enter your name or initials", name));
    EXPECT_EQ(name, "Ann");

    // More signals ask nothing more of the window.
    ::raise(SIGHUP);
    ::raise(SIGINT);
    bool visible = false;
    QTimer::singleShot(500, &app, [&] {
        visible = window.isVisible();
        QCoreApplication::quit();
    });
    app.exec();
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(visible);
}

TEST_F(SignalCloserTest, AnIgnoredSignalStaysIgnored) {
    struct sigaction ignore {}, saved {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGHUP, &ignore, &saved), 0);
    {
        SignalCloser closer([] { return true; });
        struct sigaction now {};
        ::sigaction(SIGHUP, nullptr, &now);
        EXPECT_EQ(now.sa_handler, SIG_IGN);
        ::sigaction(SIGTERM, nullptr, &now);
        EXPECT_NE(now.sa_handler, SIG_DFL);
    }
    struct sigaction after {};
    ::sigaction(SIGTERM, nullptr, &after);
    EXPECT_EQ(after.sa_handler, SIG_DFL);
    ::sigaction(SIGHUP, &saved, nullptr);
}
