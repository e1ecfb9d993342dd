#include "workbench/KeyPreview.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QWidget>

TKeyPreview::TKeyPreview(QWidget* window, Handler handler)
    : QObject(window), window_(window), handler_(std::move(handler)) {
    // Key events go to the focused control first; only the application sees
    // them before it does.
    QCoreApplication::instance()->installEventFilter(this);
}

TKeyPreview::~TKeyPreview() {
    if (QCoreApplication::instance()) QCoreApplication::instance()->removeEventFilter(this);
}

TKeyPreview* TKeyPreview::UpDownButtons(QWidget* window, QAbstractButton* upButton,
                                        QAbstractButton* downButton) {
    return new TKeyPreview(window, [upButton, downButton](int key) {
        if (key == Qt::Key_Up) upButton->click();
        else if (key == Qt::Key_Down) downButton->click();
        else return false;
        return true;
    });
}

bool TKeyPreview::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress || !window_ || !watched->isWidgetType()) return false;
    auto* target = static_cast<QWidget*>(watched);
    // Only the window's own controls; a dialog opened from it is another window.
    if (target != window_ && !window_->isAncestorOf(target)) return false;
    return handler_(static_cast<QKeyEvent*>(event)->key());
}
