#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <csignal>
#include <thread>

#include "common_qt/QtUiServices.h"
#include "common_qt/SignalClose.h"

namespace {

// An application object of its own for each test.
class QtUiServicesTest : public ::testing::Test {
protected:
    int argc = 1;
    char name[8] = "ui_test";
    char* argv[2] = {name, nullptr};
    QApplication app{argc, argv};
    QtUiServices ui;
};

}  // namespace

// A box asked for on a worker thread opens on the user-interface thread, and
// the worker waits until it is closed.
TEST_F(QtUiServicesTest, BoxFromAWorkerThreadOpensOnTheUiThread) {

    QString shownText;
    bool shownOnUiThread = false;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            shownText = box->text();
            shownOnUiThread = box->thread() == app.thread();
            box->accept();
        }
    });
    closer.start(5);

    std::atomic<bool> returned{false};
    std::thread worker([&] {
        ui.ErrorBox("No ACK byte returned. (Go)");
        returned = true;
        QMetaObject::invokeMethod(&app, &QApplication::quit, Qt::QueuedConnection);
    });
    QTimer::singleShot(5000, &app, &QApplication::quit);  // a hang ends the loop, not the test run
    app.exec();
    worker.join();

    EXPECT_TRUE(returned);
    EXPECT_EQ(shownText, QStringLiteral("No ACK byte returned. (Go)"));
    EXPECT_TRUE(shownOnUiThread);
}

// The OK/Cancel question shows the question icon and those two buttons;
// OK gives true, Cancel and Escape give false.
TEST_F(QtUiServicesTest, OkCancelQuestion) {
    struct Answer {
        const char* name;
        QMessageBox::StandardButton press;  // NoButton: the Escape key
        bool result;
    };
    for (const Answer& a : {Answer{"OK", QMessageBox::Ok, true},
                            Answer{"Cancel", QMessageBox::Cancel, false},
                            Answer{"Escape", QMessageBox::NoButton, false}}) {
        SCOPED_TRACE(a.name);
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QMessageBox::StandardButtons buttons;
        QString text;
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            icon = box->icon();
            buttons = box->standardButtons();
            text = box->text();
            if (a.press == QMessageBox::NoButton) {
                QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                QApplication::sendEvent(box, &escape);
            } else {
                box->button(a.press)->click();
            }
        });
        EXPECT_EQ(ui.ConfirmOkCancel("Wipe it?"), a.result);
        EXPECT_EQ(icon, QMessageBox::Question);
        EXPECT_EQ(buttons, QMessageBox::Ok | QMessageBox::Cancel);
        EXPECT_EQ(text, QStringLiteral("Wipe it?"));
    }
}

// A TERM signal to the test's own process with boxes open: each box is
// closed as its close box would (a question answered "No", an input box
// cancelled), then the main window is asked to close, once.
TEST_F(QtUiServicesTest, SignalClosesTheOpenBoxesThenAsksTheMainWindowOnce) {
    QWidget window;
    window.show();
    int asked = 0;
    SignalCloser closer([&] {
        ++asked;
        return true;  // a refused close: the window stays open
    });
    ui.SetParent(&window);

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

// The close that a signal started shows a box (the close failed to commit,
// say): that box is closed too, and the close goes on to its end.
TEST_F(QtUiServicesTest, ABoxThatTheSignalStartedCloseOpensIsClosedToo) {
    QWidget window;
    window.show();
    ui.SetParent(&window);
    bool closed = false;
    SignalCloser closer([&] {
        ui.ErrorBox("invalid transaction handle (expecting explicit transaction start)");
        window.close();
        closed = true;
        QCoreApplication::quit();
        return true;
    });
    bool hung = false;
    QTimer::singleShot(0, [] { ::raise(SIGTERM); });
    QTimer::singleShot(10000, &app, [&] {  // a hang ends the loop, not the test run
        hung = true;
        QCoreApplication::quit();
    });
    app.exec();
    EXPECT_FALSE(hung) << "the box stayed open";
    EXPECT_TRUE(closed);
    EXPECT_FALSE(window.isVisible());
}

// A TERM while the program still makes its application object (before its
// SignalCloser exists) waits for the SignalCloser instead of ending the
// program by the default action.
TEST_F(QtUiServicesTest, ASignalHeldAtStartReachesTheCloserOnceItExists) {
    SignalCloser::HoldSignals();
    ::raise(SIGTERM);
    int asked = 0;
    SignalCloser closer([&] {
        ++asked;
        QCoreApplication::quit();
        return true;
    });
    bool hung = false;
    QTimer::singleShot(10000, &app, [&] {
        hung = true;
        QCoreApplication::quit();
    });
    app.exec();
    EXPECT_FALSE(hung);
    EXPECT_EQ(asked, 1);
    sigset_t now;
    ::pthread_sigmask(SIG_BLOCK, nullptr, &now);
    EXPECT_FALSE(sigismember(&now, SIGTERM)) << "TERM is still held back";
}

// A signal after the closer is gone (while the program shuts down) is the
// same request as the close under way: it does not end the process by the
// default action, and a later closer does not take it for a new request.
TEST_F(QtUiServicesTest, ASignalAfterTheCloserIsGoneChangesNothing) {
    { SignalCloser closer([] { return true; }); }
    for (const int signal : {SIGTERM, SIGHUP, SIGINT}) ::raise(signal);
    int asked = 0;
    SignalCloser closer([&] {
        ++asked;
        return true;
    });
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(asked, 0);
    EXPECT_FALSE(closer.Requested());
}

TEST_F(QtUiServicesTest, ASignalIgnoredAtStartStaysIgnored) {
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
    // Until the process has ended, not only while the closer lives: a
    // signal as the program ends is the same request, not the end by the
    // default action. The ignored one stays ignored.
    struct sigaction after {};
    ::sigaction(SIGTERM, nullptr, &after);
    EXPECT_NE(after.sa_handler, SIG_DFL);
    ::sigaction(SIGHUP, nullptr, &after);
    EXPECT_EQ(after.sa_handler, SIG_IGN);
    ::sigaction(SIGHUP, &saved, nullptr);
}
