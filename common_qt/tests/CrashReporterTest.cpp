#include <gtest/gtest.h>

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

    QTimer::singleShot(0, [] { throw std::runtime_error("Range check error"); });
    QTimer::singleShot(10, &app, &QApplication::quit);
    app.exec();

    ASSERT_EQ(ui.Texts(RecordingUi::Kind::Error), std::vector<std::string>{"Range check error"});
    std::ifstream in(report, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("Range check error\r\n"), std::string::npos);
}
