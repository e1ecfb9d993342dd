// A child process of the exporter tests: the program Outwarder itself (its
// application, signal handling, boxes and window), driven by commands on its
// standard input once the window shows, one a line:
//   range YYYY-MM-DD YYYY-MM-DD   the two date pickers (each change counts)
//   export                        clicks "Do Export Now!"
//   type                          focuses the start date, presses Tab (to the
//                                 month) and types "3"
//   close                         clicks "Close"
//   closewindow                   closes the window as its close box (Alt+F4) does
// It reports on its standard output, one a line:
//   shown                         the window shows
//   count: TEXT                   the count label after a "range"
//   progress: TEXT                the progress label, when its text changed
//   typed: TEXT                   the start date's text after a "type"
//   box: TEXT                     a message box opened (it is left open)
//   exit: STATUS                  the message loop ended with the status
#include <QApplication>
#include <QDateEdit>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>
#include <QWindow>
#include <QtTest/QTest>
#include <cstdio>
#include <unistd.h>

#include "exporter/Program.h"
#include "exporter/main.h"
#include "fbclient/Database.h"

namespace {

using outwarder::TForm1;

void Say(const QString& line) {
    std::printf("%s\n", line.toLocal8Bit().constData());
    std::fflush(stdout);
}

// Reports every message box that opens.
class BoxWatch : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show)
            if (auto* box = qobject_cast<QMessageBox*>(watched)) Say("box: " + box->text());
        return false;
    }
};

void Command(TForm1& form, const QString& line) {
    const QStringList words = line.split(' ', Qt::SkipEmptyParts);
    if (words.isEmpty()) return;
    if (words[0] == "range" && words.size() == 3) {
        form.DateTimePicker1->setDate(QDate::fromString(words[1], Qt::ISODate));
        form.DateTimePicker2->setDate(QDate::fromString(words[2], Qt::ISODate));
        Say("count: " + form.Label7->text());
    } else if (words[0] == "export") {
        form.BitBtn1->click();
    } else if (words[0] == "close") {
        form.BitBtn2->click();
    } else if (words[0] == "closewindow") {
        form.windowHandle()->close();
    } else if (words[0] == "type") {
        form.activateWindow();
        form.DateTimePicker1->setFocus(Qt::MouseFocusReason);
        QTest::keyClick(form.DateTimePicker1, Qt::Key_Home);
        QTest::keyClick(form.DateTimePicker1, Qt::Key_Tab);
        QTest::keyClick(form.DateTimePicker1, Qt::Key_3);
        Say("typed: " + form.DateTimePicker1->text());
    } else {
        Say("unknown: " + line);
    }
}

}  // namespace

int main(int argc, char** argv) {
    BoxWatch boxes;
    QSocketNotifier* input = nullptr;
    QTimer* progress = nullptr;
    QString lastProgress;
    QByteArray pending;
    outwarder::RunHooks hooks;
    hooks.started = [&boxes] { qApp->installEventFilter(&boxes); };
    hooks.shown = [&](TForm1& form) {
        // The progress label, as often as the window handles its messages.
        progress = new QTimer(&form);
        QObject::connect(progress, &QTimer::timeout, &form, [&form, &lastProgress] {
            if (form.Label10->isVisible() && form.Label10->text() != lastProgress) {
                lastProgress = form.Label10->text();
                Say("progress: " + lastProgress);
            }
        });
        progress->start(5);
        input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, &form);
        QObject::connect(input, &QSocketNotifier::activated, &form, [&form, &pending, input] {
            char buf[256];
            const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
            if (n <= 0) {
                input->setEnabled(false);
                return;
            }
            pending.append(buf, n);
            for (qsizetype end; (end = pending.indexOf('\n')) >= 0;) {
                const QString line = QString::fromLocal8Bit(pending.left(end));
                pending.remove(0, end + 1);
                // Each command from the message loop, as a click would come.
                QTimer::singleShot(0, &form, [&form, line] { Command(form, line); });
            }
        });
        Say("shown");
    };
    const int status = outwarder::RunOutwarder(argc, argv, hooks);
    Say(QStringLiteral("exit: %1").arg(status));
    fb::ShutdownAndExit(status);
}
