/*
 * Runs window tests under a virtual X display and measures the windows there.
 * ExpectPassOnVirtualDisplay first skips the test if a needed tool or the script is missing.
 * Otherwise RunChild starts this same test executable again through bash, with the display started
 * and a gtest filter. The child process's environment carries kChildVariable, which is how
 * InVirtualDisplayChild and ProgramPlatform tell it apart. Inside the child, ShowFramed waits
 * until the window manager's frame has stopped changing. MeasureWindow reads the client and frame
 * rectangles with xwininfo and xprop, and OffsetFromScreenCentre compares a rectangle with the
 * centre of the screen.
 */
#include "common_qt/tests/VirtualDisplay.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QScreen>
#include <QStandardPaths>
#include <QThread>
#include <QWidget>
#include <climits>

namespace {

// Set to "1" only in the child process's environment; being non-empty is what marks the child.
constexpr const char* kChildVariable = "TESSAVOX_VIRTUAL_DISPLAY_CHILD";
constexpr const char* kScript = TESSAVOX_SOURCE_DIR "/scripts/virtual-display.sh";

// Returns the program's standard output with DISPLAY set. If the program has not ended within 10 s
// it is killed and an empty string is returned, which makes the callers' parsing fail.
QString Run(const QString& program, const QStringList& arguments, const QString& display) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(1000);
        return {};
    }
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

// Waits with events processed until cond holds or ms have passed.
bool WaitFor(const std::function<bool()>& cond, int ms) {
    QDeadlineTimer deadline(ms);
    while (!cond()) {
        if (deadline.hasExpired()) return false;
        // Each round handles events for up to 10 ms and then sleeps 10 ms. The condition is tested
        // before the deadline, so a condition that already holds returns true even when ms is 0.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(10);
    }
    return true;
}

}  // namespace

// unavailable_ names the first thing missing and stays empty when everything is found. The script
// is checked only once every tool has been found.
VirtualDisplay::VirtualDisplay() {
    for (const char* tool : {"bash", "Xvfb", "xdpyinfo", "openbox", "xprop", "xwininfo"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
            unavailable_ = std::string(tool) + " is not installed";
            return;
        }
    if (!QFileInfo::exists(QString::fromLatin1(kScript)))
        unavailable_ = std::string(kScript) + " is missing";
}

// In the bash script, $0 is "virtual-display", $1 the display script, $2 this executable and $3
// the test filter. If the display cannot start, bash exits with kNoDisplay, so the caller can tell
// that apart from failing tests. The trap stops the display whatever way bash ends.
int VirtualDisplay::RunChild(const char* test, std::string& output) {
    // The display lives as long as the child: scripts/run's own start and stop
    // of it, without the VNC server.
    static const QString kRun = QStringLiteral(
        "source \"$1\" && start_virtual_display novnc || exit %1\n"
        "trap stop_virtual_display EXIT\n"
        "DISPLAY=\"$VD_DISPLAY\" \"$2\" \"--gtest_filter=$3\"\n")
                                    .arg(kNoDisplay);
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Overrides any inherited platform, so the child's windows open on the X display rather than
    // offscreen.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QString::fromLatin1(kChildVariable), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    // Standard error is merged into output, so a failure message shows with the test results.
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QStringLiteral("bash"),
                {QStringLiteral("-c"), kRun, QStringLiteral("virtual-display"), QString::fromLatin1(kScript),
                 QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath(), QString::fromLatin1(test)});
    if (!child.waitForFinished(120000)) {
        child.kill();
        child.waitForFinished(2000);
        output = QString::fromLocal8Bit(child.readAll()).toStdString() + "\n(killed: no end within 120 s)";
        return -1;
    }
    output = QString::fromLocal8Bit(child.readAll()).toStdString();
    // A crash or a kill gives -1 rather than an exit code.
    return child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
}

void ExpectPassOnVirtualDisplay(const char* tests, const char* passed, std::string* output) {
    std::string out;
    // The caller may pass null, in which case the output goes to a local string.
    if (output == nullptr) output = &out;
    VirtualDisplay display;
    if (!display.Unavailable().empty()) GTEST_SKIP() << "no virtual display: " << display.Unavailable();
    const int status = display.RunChild(tests, *output);
    if (status == VirtualDisplay::kNoDisplay) GTEST_SKIP() << "no virtual display: " << *output;
    EXPECT_EQ(status, 0) << *output;
    // A zero status alone is not enough: the text passed must also appear, so a filter that
    // matched no test does not pass.
    EXPECT_NE(output->find(passed), std::string::npos) << *output;
}

bool InVirtualDisplayChild() { return !qEnvironmentVariableIsEmpty(kChildVariable); }

const char* ProgramPlatform() { return InVirtualDisplayChild() ? "xcb" : "offscreen"; }

MeasuredWindow MeasureWindow(const QWidget& window) {
    MeasuredWindow m;
    // xwininfo takes the window id in hexadecimal, for example 0x1a00003.
    const QString id = QStringLiteral("0x%1").arg(window.winId(), 0, 16);
    const QString display = qEnvironmentVariable("DISPLAY");
    const QString info = Run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), id}, display);
    // Returns INT_MIN when the label is absent, and MeasureWindow treats that as a failed
    // measurement.
    auto number = [&](const QString& text, const char* label) {
        const QRegularExpression re(QString::fromLatin1(label) + QStringLiteral(":\\s*(-?\\d+)"));
        const QRegularExpressionMatch match = re.match(text);
        return match.hasMatch() ? match.captured(1).toInt() : INT_MIN;
    };
    const int x = number(info, "Absolute upper-left X"), y = number(info, "Absolute upper-left Y");
    const int w = number(info, "Width"), h = number(info, "Height");
    if (x == INT_MIN || y == INT_MIN || w == INT_MIN || h == INT_MIN) {
        m.error = "xwininfo: " + info.toStdString();
        return m;
    }
    m.client = QRect(x, y, w, h);
    const QString extents =
        Run(QStringLiteral("xprop"), {QStringLiteral("-id"), id, QStringLiteral("_NET_FRAME_EXTENTS")}, display);
    const QRegularExpressionMatch e =
        QRegularExpression(QStringLiteral("=\\s*(\\d+),\\s*(\\d+),\\s*(\\d+),\\s*(\\d+)")).match(extents);
    if (!e.hasMatch()) {
        m.error = "no frame: " + extents.toStdString();
        return m;
    }
    // _NET_FRAME_EXTENTS lists left, right, top, bottom. With client (100,50) 200x100 and extents
    // 2,2,20,2, the frame is (98,30) 204x122.
    m.frame = m.client.adjusted(-e.captured(1).toInt(), -e.captured(3).toInt(), e.captured(2).toInt(),
                                e.captured(4).toInt());
    return m;
}

MeasuredWindow ShowFramed(QWidget& window) {
    window.show();
    MeasuredWindow last;
    int steady = 0;
    // Framed, and the same place in three measurements in a row.
    WaitFor(
        [&] {
            const MeasuredWindow now = MeasureWindow(window);
            // The first round compares with an empty rectangle and never counts. Three matches in
            // a row therefore take at least four measurements.
            steady = now.error.empty() && now.frame != now.client && now.frame == last.frame ? steady + 1 : 0;
            last = now;
            return steady >= 3;
        },
        10000);
    // After 10 s the last measurement is returned even if it never settled, and it may carry an
    // error.
    return last;
}

QPoint OffsetFromScreenCentre(const QWidget& window, const QRect& rect) {
    const QRect area = window.screen()->availableGeometry();
    // Twice the centres, so that an odd size leaves no rounding.
    const QPoint twice(rect.left() + rect.right() + 1 - (area.left() + area.right() + 1),
                       rect.top() + rect.bottom() + 1 - (area.top() + area.bottom() + 1));
    return twice / 2;
}
