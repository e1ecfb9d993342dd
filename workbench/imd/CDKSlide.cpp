/*
 * A slide-bar widget drawn with Qt that passes its events to core_ and redraws when core_ calls it
 * back. core_ is built with this widget as its host. Key presses and releases, mouse events and
 * resizes become core_ calls. The callbacks InvalidateAll, ThumbMoved, Resized, PositionChanged,
 * Slide and PosChanged repaint, resize, update the optional indicator label or call the OnSlide
 * and OnPosChanged handlers. paintEvent draws the groove, tick rows and thumb from core_'s
 * geometry, using the palette's dark and light colours and the slider colour.
 */
#include "workbench/imd/CDKSlide.h"

#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <algorithm>
#include <optional>

namespace {

// Only these eight keys are handled by core_; any other key goes to QWidget.
std::optional<TSlideKey> StepKey(int key) {
    switch (key) {
        case Qt::Key_PageUp: return TSlideKey::PageUp;
        case Qt::Key_PageDown: return TSlideKey::PageDown;
        case Qt::Key_End: return TSlideKey::End;
        case Qt::Key_Home: return TSlideKey::Home;
        case Qt::Key_Left: return TSlideKey::Left;
        case Qt::Key_Up: return TSlideKey::Up;
        case Qt::Key_Right: return TSlideKey::Right;
        case Qt::Key_Down: return TSlideKey::Down;
        default: return std::nullopt;
    }
}

QRect ToQRect(const TRect& r) {
    // TRect's Right and Bottom are exclusive: Left 3, Right 10 gives width 7, columns 3..9.
    return QRect(QPoint(r.Left, r.Top), QSize(r.Right - r.Left, r.Bottom - r.Top));
}

// A line from (x0, y0) to (x1, y1) without its end point, horizontal or vertical.
void Line(QPainter& p, int x0, int y0, int x1, int y1, const QColor& color) {
    // Drawing goes right or down only: (0,5)→(4,5) fills x 0..3. Lines that are reversed, of zero
    // length or slanted draw nothing.
    if (y0 == y1 && x1 > x0) p.fillRect(x0, y0, x1 - x0, 1, color);
    else if (x0 == x1 && y1 > y0) p.fillRect(x0, y0, 1, y1 - y0, color);
}

// The outline of a rectangle whose right column and bottom row lie outside.
void Outline(QPainter& p, int left, int top, int right, int bottom, const QColor& color) {
    // An empty or inverted rectangle draws nothing.
    if (right <= left || bottom <= top) return;
    p.fillRect(left, top, right - left, 1, color);
    p.fillRect(left, bottom - 1, right - left, 1, color);
    p.fillRect(left, top, 1, bottom - top, color);
    p.fillRect(right - 1, top, 1, bottom - top, color);
}

}  // namespace

TCDKSlideBar::TCDKSlideBar(QWidget* parent) : QWidget(parent), core_(this) {
    sliderColor_ = palette().color(QPalette::ButtonText);
    setFocusPolicy(Qt::StrongFocus);
    resize(core_.Width(), core_.Height());
}

// The host pointer is cleared before the widget parts are torn down, so core_ makes no callback
// into them.
TCDKSlideBar::~TCDKSlideBar() { core_.SetHost(nullptr); }

void TCDKSlideBar::LoadDesign(const TSlideBarDesign& design, QLabel* indicatorLabel) {
    core_.Load(design);
    SetIndicatorLabel(indicatorLabel);
}

QSize TCDKSlideBar::sizeHint() const { return QSize(core_.Width(), core_.Height()); }

void TCDKSlideBar::SetSliderColor(const QColor& color) {
    // An unchanged colour causes no repaint.
    if (color == sliderColor_) return;
    sliderColor_ = color;
    update();
}

void TCDKSlideBar::SetIndicatorLabel(QLabel* label) {
    indicatorLabel_ = label;
    UpdateIndicatorLabel();
}

void TCDKSlideBar::UpdateIndicatorLabel() {
    // The label is optional; it shows core_.Position() in decimal.
    if (indicatorLabel_) indicatorLabel_->setText(QString::number(core_.Position()));
}

void TCDKSlideBar::InvalidateAll() { update(); }

void TCDKSlideBar::ThumbMoved(const TRect* oldArea, const TRect& newArea) {
    // oldArea is null when there is no earlier thumb; otherwise both areas are repainted so the
    // old thumb is erased.
    if (oldArea) update(ToQRect(*oldArea));
    update(ToQRect(newArea));
}

void TCDKSlideBar::Resized(int32_t width, int32_t height) {
    // Negative sizes from core_ become 0. updateGeometry lets layouts read the new sizeHint, which
    // follows core_.
    resize(std::max(width, 0), std::max(height, 0));
    updateGeometry();
}

void TCDKSlideBar::PositionChanged() { UpdateIndicatorLabel(); }

void TCDKSlideBar::Slide() {
    if (OnSlide) OnSlide(*this);
}

void TCDKSlideBar::PosChanged() {
    if (OnPosChanged) OnPosChanged(*this);
}

void TCDKSlideBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The size the widget actually received is passed back to core_.
    core_.SetSize(width(), height());
}

void TCDKSlideBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QColor shadow = palette().color(QPalette::Dark);
    const QColor highlight = palette().color(QPalette::Light);
    const bool vertical = core_.Orientation() == TOrientation::Vertical;
    const int w = core_.Width();
    const int h = core_.Height();
    const int mid = core_.GrooveMid();

    if (vertical) {
        // The groove is two pixels wide: shadow at mid - 1, highlight at mid.
        Line(p, mid - 1, 0, mid - 1, h, shadow);
        Line(p, mid, 0, mid, h, highlight);
    } else {
        Line(p, 0, mid - 1, w, mid - 1, shadow);
        Line(p, 0, mid, w, mid, highlight);
    }
    // With Max equal to Min, only the groove is drawn: no ticks, no thumb, and Painted is not
    // called.
    if (core_.Max() == core_.Min()) return;

    for (const TTickRow& row : core_.TickRows()) {
        const int hl = row.HalfLength;
        for (int32_t at : row.Offsets) {
            if (vertical) {
                // With mid 10 and HalfLength 3, a vertical-bar tick covers x 5..13. A
                // horizontal-bar tick covers y 6..13, each with a highlight line one pixel further
                // on.
                Line(p, mid - hl - 2, at, mid + hl + 1, at, shadow);
                Line(p, mid - hl - 2, at + 1, mid + hl + 1, at + 1, highlight);
            } else {
                Line(p, at, mid - hl - 1, at, mid + hl + 1, shadow);
                Line(p, at + 1, mid - hl - 1, at + 1, mid + hl + 1, highlight);
            }
        }
    }
    core_.Painted();
    DrawThumb(p);
}

void TCDKSlideBar::DrawThumb(QPainter& p) {
    const TRect r = core_.ThumbRect();
    const QColor shadow = palette().color(QPalette::Dark);
    const QColor highlight = palette().color(QPalette::Light);
    QRect focus;
    if (core_.Orientation() == TOrientation::Vertical) {
        // The focus frame reaches one pixel beyond the thumb: above it on a vertical bar, left of
        // it on a horizontal bar.
        focus = QRect(QPoint(r.Left, r.Top - 1), QPoint(r.Right - 1, r.Bottom));
        Outline(p, r.Left + 1, r.Top, r.Right - 1, r.Bottom, sliderColor_);
        Line(p, r.Left + 2, r.Top + 1, r.Right - 2, r.Top + 1, highlight);
        Line(p, r.Left + 2, r.Top + 2, r.Right - 2, r.Top + 2, shadow);
    } else {
        focus = QRect(QPoint(r.Left - 1, r.Top), QPoint(r.Right, r.Bottom - 1));
        Outline(p, r.Left, r.Top + 1, r.Right, r.Bottom - 1, sliderColor_);
        Line(p, r.Left + 1, r.Top + 2, r.Left + 1, r.Bottom - 2, highlight);
        Line(p, r.Left + 2, r.Top + 2, r.Left + 2, r.Bottom - 2, shadow);
    }
    if (hasFocus()) {
        QStyleOptionFocusRect option;
        option.initFrom(this);
        option.rect = focus;
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &p, this);
    }
}

void TCDKSlideBar::keyPressEvent(QKeyEvent* event) {
    const std::optional<TSlideKey> key = StepKey(event->key());
    if (!key) {
        QWidget::keyPressEvent(event);
        return;
    }
    // A handled key is accepted, so it does not reach the parent.
    event->accept();
    core_.KeyDown(*key);
}

void TCDKSlideBar::keyReleaseEvent(QKeyEvent* event) {
    QWidget::keyReleaseEvent(event);
    // Held keys repeat their presses only; the gesture ends at the real release.
    if (event->isAutoRepeat()) return;
    // The release of a held key reaches core_ once, not once per repeat.
    core_.KeyUp();
}

void TCDKSlideBar::mousePressEvent(QMouseEvent* event) {
    QWidget::mousePressEvent(event);
    // A click takes the focus, so the arrow and paging keys then reach this bar.
    setFocus(Qt::MouseFocusReason);
    const QPoint at = event->position().toPoint();
    // Any button is passed on, with a flag saying whether it was the left one.
    core_.MouseDown(event->button() == Qt::LeftButton, at.x(), at.y());
}

void TCDKSlideBar::mouseMoveEvent(QMouseEvent* event) {
    QWidget::mouseMoveEvent(event);
    const QPoint at = event->position().toPoint();
    core_.MouseMove(at.x(), at.y());
}

void TCDKSlideBar::mouseReleaseEvent(QMouseEvent* event) {
    QWidget::mouseReleaseEvent(event);
    const QPoint at = event->position().toPoint();
    core_.MouseUp(event->button() == Qt::LeftButton, at.x(), at.y());
}

void TCDKSlideBar::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    // The focus frame is drawn only while focused, so gaining or losing focus repaints.
    update();
}

void TCDKSlideBar::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    update();
}
