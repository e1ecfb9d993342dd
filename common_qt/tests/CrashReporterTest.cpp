/*
 * Checks what a GuardedApplication does with exceptions from event handlers, given a report file
 * and a RecordingUi: each one becomes an error box with the exception's text and a line in the
 * report file. The first exception is thrown unguarded from a timer inside the event loop. The
 * later ones come from handlers wrapped in Guarded, and the test checks that their widgets keep
 * working and that a handler which does not throw still gets its argument.
 */
#include <gtest/gtest.h>

#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "common/UiServices.h"
#include "common_qt/CrashReporter.h"

TEST(CrashReporter, ExceptionInHandlerEndsInErrorBoxAndReportLine) {
    int argc = 1;
    char name[] = "crash_test";
    char* argv[] = {name, nullptr};
    GuardedApplication app(argc, argv);
    QTemporaryDir dir;
    const std::string report = dir.filePath("bugreport.txt").toStdString();
    RecordingUi ui;
    app.SetReportFile(report);
    app.SetUi(&ui);

    // A plain lambda, not wrapped in Guarded: the exception leaves the handler inside exec, and
    // the test expects the application object to turn it into the error box.
    QTimer::singleShot(0, [] { throw std::runtime_error("Range check error"); });
    // Ends the loop after 10 ms, so exec returns once the queued throw has run.
    QTimer::singleShot(10, &app, &QApplication::quit);
    app.exec();

    ASSERT_EQ(ui.Texts(RecordingUi::Kind::Error), std::vector<std::string>{"Range check error"});

    // A handler connected through Guarded reports at once: the exception never
    // crosses Qt's signal code, and the button keeps working.
    QPushButton button;
    int clicks = 0;
    QObject::connect(&button, &QPushButton::clicked, &button, Guarded([&] {
                         ++clicks;
                         throw std::range_error("Integer overflow");
                     }));
    button.click();
    button.click();
    EXPECT_EQ(clicks, 2);
    // The button is not left pressed, so the click finished even though its handler threw.
    EXPECT_FALSE(button.isDown());
    QSpinBox spin;
    int value = 0;
    // Guarded passes the signal's argument on to the wrapped handler.
    QObject::connect(&spin, &QSpinBox::valueChanged, &spin, Guarded([&](int v) { value = v; }));
    spin.setValue(7);
    EXPECT_EQ(value, 7);
    // Error texts pile up in the order they were reported, one for each click.
    EXPECT_EQ(ui.Texts(RecordingUi::Kind::Error),
              (std::vector<std::string>{"Range check error", "Integer overflow", "Integer overflow"}));

    std::ifstream in(report, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // Each report line ends in CR LF.
    EXPECT_NE(text.str().find("Range check error\r\n"), std::string::npos);
    EXPECT_NE(text.str().find("Integer overflow\r\n"), std::string::npos);
}
