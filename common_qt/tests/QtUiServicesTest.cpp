#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <thread>

#include "common_qt/QtUiServices.h"

// A box asked for on a worker thread opens on the user-interface thread, and
// the worker waits until it is closed.
TEST(QtUiServices, BoxFromAWorkerThreadOpensOnTheUiThread) {
    int argc = 1;
    char name[] = "ui_test";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    QtUiServices ui;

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
