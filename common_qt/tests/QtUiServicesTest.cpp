#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <thread>

#include "common_qt/QtUiServices.h"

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
