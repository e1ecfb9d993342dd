#include "common_qt/WindowPlacement.h"

#include <QApplication>
#include <QBoxLayout>
#include <QEvent>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QMargins>
#include <QPointer>
#include <QRect>
#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace {

QMargins FrameMargins(const QWidget& window) {
    const QRect frame = window.frameGeometry();
    const QRect client = window.geometry();
    return {client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
            frame.bottom() - client.bottom()};
}

void MoveFrameToCentre(QWidget& window, const QWidget* owner) {
    QScreen* screen = owner ? owner->screen() : window.screen();
    if (!screen) return;
    QRect frame = window.frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window.move(frame.topLeft());  // a window's position is its frame's
}

// Centres its window again whenever the window's frame margins change (the
// window manager has framed it, or framed it anew); a move alone, the user's,
// changes nothing.
class FrameCentring : public QObject {
public:
    FrameCentring(QWidget& window, const QWidget* owner)
        : QObject(&window), window_(window), owner_(owner), margins_(FrameMargins(window)) {
        setObjectName(QStringLiteral("FrameCentring"));
        window.installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != &window_) return false;
        switch (event->type()) {
            case QEvent::Show:
            case QEvent::Move:
            case QEvent::Resize:
            case QEvent::Expose:
            case QEvent::WindowStateChange:
            // The margins may become known without a move of the window.
            case QEvent::WindowActivate:
            case QEvent::ActivationChange:
            case QEvent::UpdateRequest:
            case QEvent::Paint:
                Check(event->type() == QEvent::Show);
                break;
            default:
                break;
        }
        return false;
    }

private:
    void Check(bool shown) {
        if (!window_.isVisible() && !shown) return;
        // A maximised or full-screen window stays where the window manager put it.
        if (window_.windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized)) return;
        const QMargins margins = FrameMargins(window_);
        if (!shown && margins == margins_) return;
        margins_ = margins;
        MoveFrameToCentre(window_, owner_.data());
    }

    QWidget& window_;
    QPointer<const QWidget> owner_;
    QMargins margins_;
};

}  // namespace

void CentreOnScreen(QWidget& window, const QWidget* owner) {
    MoveFrameToCentre(window, owner);
    if (!FrameMargins(window).isNull()) return;  // framed already
    for (QObject* child : window.children())
        if (child->objectName() == QLatin1String("FrameCentring")) delete child;
    new FrameCentring(window, owner);
}

void WidenForCaption(QWidget& window) {
    QFont title = QFontDatabase::systemFont(QFontDatabase::TitleFont);
    QFont app = QApplication::font();
    app.setBold(true);
    const QFontMetrics titleMetrics(title), appMetrics(app);
    const QString caption = window.windowTitle();
    const int text = std::max(titleMetrics.horizontalAdvance(caption), appMetrics.horizontalAdvance(caption));
    // The window icon and up to three buttons, each about a title bar high,
    // and the bar's padding.
    const int bar = std::max(titleMetrics.height(), appMetrics.height()) + 8;
    const int needed = text + 4 * bar + 24;
    if (window.minimumWidth() < needed) window.setMinimumWidth(needed);
    // A window whose layout sets its minimum size (an input box does, with a
    // layout made when its size is first asked for) gets the width as a strut
    // of its column.
    (void)window.minimumSizeHint();
    auto* column = qobject_cast<QBoxLayout*>(window.layout());
    if (column && (column->direction() == QBoxLayout::TopToBottom || column->direction() == QBoxLayout::BottomToTop)) {
        const QMargins margins = column->contentsMargins();
        column->addStrut(needed - margins.left() - margins.right());
    }
}
