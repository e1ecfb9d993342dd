/*
 * Implements the programs' message and input boxes with Qt, converting text between Windows-1252
 * and QString at the boundary. Each box goes through OnUiThread, which calls it at once on the UI
 * thread or when no application exists, and otherwise queues it to the application object's thread
 * and blocks until it has returned, carrying any result back. An empty title falls back to the
 * application's display name at the moment the box opens.
 */
#include "common_qt/QtUiServices.h"

#include <QApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QThread>
#include <type_traits>

#include "common_qt/QtText.h"
#include "common_qt/WindowPlacement.h"

QtUiServices::QtUiServices(QWidget* parent, QString title) : parent_(parent), title_(std::move(title)) {}

namespace {

QString TitleOr(const QString& title) {
    return title.isEmpty() ? QApplication::applicationDisplayName() : title;
}

// Boxes belong to the user-interface thread: a call from a worker thread is
// handed over there and waits for the answer.
template <class F>
auto OnUiThread(F&& f) -> decltype(f()) {
    QCoreApplication* app = QCoreApplication::instance();
    // Without an application there is no event loop to hand the call to, so it runs in place.
    if (app == nullptr || QThread::currentThread() == app->thread()) return f();
    using Result = decltype(f());
    if constexpr (std::is_void_v<Result>) {
        // BlockingQueuedConnection makes the calling thread wait until the UI thread has run the
        // call; from the UI thread itself it would deadlock, which the check above prevents.
        QMetaObject::invokeMethod(app, std::forward<F>(f), Qt::BlockingQueuedConnection);
    } else {
        // Result must be default-constructible; the reference capture stays valid because this
        // thread blocks until the UI thread has filled it in.
        Result result{};
        QMetaObject::invokeMethod(app, [&] { result = f(); }, Qt::BlockingQueuedConnection);
        return result;
    }
}

}  // namespace

void QtUiServices::ErrorBox(const std::string& text) {
    // The lambda captures by reference, which is valid across threads because OnUiThread returns
    // only after the box has closed.
    OnUiThread([&] { QMessageBox::critical(parent_, TitleOr(title_), FromAnsi(text), QMessageBox::Ok); });
}

void QtUiServices::InformationBox(const std::string& text) {
    OnUiThread(
        [&] { QMessageBox::information(parent_, TitleOr(title_), FromAnsi(text), QMessageBox::Ok); });
}

void QtUiServices::MessageBox(const std::string& text) {
    OnUiThread([&] {
        // Built by hand because none of QMessageBox's static functions shows a box without an
        // icon.
        QMessageBox box(QMessageBox::NoIcon, TitleOr(title_), FromAnsi(text), QMessageBox::Ok, parent_);
        box.exec();
    });
}

void QtUiServices::WarningBox(const std::string& text) {
    OnUiThread([&] { QMessageBox::warning(parent_, TitleOr(title_), FromAnsi(text), QMessageBox::Ok); });
}

bool QtUiServices::Confirm(const std::string& text) {
    return OnUiThread([&] {
        // Any answer other than Yes, closing the box included, counts as no.
        return QMessageBox::question(parent_, TitleOr(title_), FromAnsi(text),
                                     QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    });
}

bool QtUiServices::ConfirmOkCancel(const std::string& text) {
    return OnUiThread([&] {
        return QMessageBox::question(parent_, TitleOr(title_), FromAnsi(text),
                                     QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok;
    });
}

bool QtUiServices::InputBox(const std::string& caption, const std::string& prompt,
                            std::string& value) {
    return OnUiThread([&] {
        QInputDialog dialog(parent_);
        dialog.setWindowTitle(FromAnsi(caption));
        dialog.setLabelText(FromAnsi(prompt));
        dialog.setTextValue(FromAnsi(value));
        // A narrow box would show its caption cut short in the title bar.
        WidenForCaption(dialog);
        // Centred by its frame, as the programs' windows are.
        CentreOnScreen(dialog, parent_);
        const bool ok = dialog.exec() == QDialog::Accepted;
        // value changes only when the dialog is accepted; a cancel leaves the caller's text as it
        // was.
        if (ok) value = ToAnsi(dialog.textValue());
        return ok;
    });
}
