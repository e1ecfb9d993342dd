#include "common_qt/tests/VirtualDisplay.h"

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

constexpr const char* kChildVariable = "TESSAVOX_VIRTUAL_DISPLAY_CHILD";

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

bool WindowManagerRuns(const QString& display) {
    return Run(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")},
               display)
        .contains(QStringLiteral("window id"));
}

// Waits with events processed until cond holds or ms have passed.
bool WaitFor(const std::function<bool()>& cond, int ms) {
    QDeadlineTimer deadline(ms);
    while (!cond()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(10);
    }
    return true;
}

}  // namespace

struct VirtualDisplay::Processes {
    QProcess server;
    QProcess windowManager;
};

VirtualDisplay::VirtualDisplay() : p_(new Processes) {
    for (const char* tool : {"Xvfb", "openbox", "xprop", "xwininfo"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
            unavailable_ = std::string(tool) + " is not installed";
            return;
        }
    // A display number that no other server holds.
    for (int n = 70 + static_cast<int>(QCoreApplication::applicationPid() % 100); n < 400; ++n) {
        if (QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)) ||
            QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)))
            continue;
        display_ = QStringLiteral(":%1").arg(n);
        p_->server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p_->server.start(QStringLiteral("Xvfb"), {display_, QStringLiteral("-screen"), QStringLiteral("0"),
                                                  QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"),
                                                  QStringLiteral("tcp")});
        const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(n);
        if (p_->server.waitForStarted(5000) &&
            WaitFor([&] { return QFileInfo::exists(socket) || p_->server.state() != QProcess::Running; }, 10000) &&
            p_->server.state() == QProcess::Running)
            break;
        p_->server.kill();
        p_->server.waitForFinished(2000);
        display_.clear();
    }
    if (display_.isEmpty()) {
        unavailable_ = "the virtual display (Xvfb) did not start";
        return;
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display_);
    p_->windowManager.setProcessEnvironment(env);
    p_->windowManager.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
    if (!WaitFor([&] { return WindowManagerRuns(display_); }, 10000))
        unavailable_ = "the window manager (openbox) did not start";
}

VirtualDisplay::~VirtualDisplay() {
    for (QProcess* process : {&p_->windowManager, &p_->server}) {
        if (process->state() == QProcess::NotRunning) continue;
        process->terminate();
        if (!process->waitForFinished(5000)) {
            process->kill();
            process->waitForFinished(2000);
        }
    }
    delete p_;
}

int VirtualDisplay::RunChild(const char* test, std::string& output) {
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display_);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QString::fromLatin1(kChildVariable), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath(),
                {QStringLiteral("--gtest_filter=") + QString::fromLatin1(test)});
    if (!child.waitForFinished(120000)) {
        child.kill();
        child.waitForFinished(2000);
        output = QString::fromLocal8Bit(child.readAll()).toStdString() + "\n(killed: no end within 120 s)";
        return -1;
    }
    output = QString::fromLocal8Bit(child.readAll()).toStdString();
    return child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
}

bool InVirtualDisplayChild() { return !qEnvironmentVariableIsEmpty(kChildVariable); }

MeasuredWindow MeasureWindow(const QWidget& window) {
    MeasuredWindow m;
    const QString id = QStringLiteral("0x%1").arg(window.winId(), 0, 16);
    const QString display = qEnvironmentVariable("DISPLAY");
    const QString info = Run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), id}, display);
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
            steady = now.error.empty() && now.frame != now.client && now.frame == last.frame ? steady + 1 : 0;
            last = now;
            return steady >= 3;
        },
        10000);
    return last;
}

QPoint OffsetFromScreenCentre(const QWidget& window, const QRect& rect) {
    const QRect area = window.screen()->availableGeometry();
    // Twice the centres, so that an odd size leaves no rounding.
    const QPoint twice(rect.left() + rect.right() + 1 - (area.left() + area.right() + 1),
                       rect.top() + rect.bottom() + 1 - (area.top() + area.bottom() + 1));
    return twice / 2;
}
