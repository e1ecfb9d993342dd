#pragma once
// The program's own slider: a two-line groove, up to three rows of ticks, a
// flat 4-pixel thumb and an optional label that shows the position. It takes
// the arrow keys (Tab still moves the focus), reports every step (OnSlide) and
// the end of a key or drag gesture (OnPosChanged), and a move repaints only
// the thumb's old and new places. Geometry and input rules live in
// TSlideBarCore.
#include <QColor>
#include <QLabel>
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>

#include "workbench/imd/SlideBarCore.h"

class QPainter;

class TCDKSlideBar : public QWidget, private ISlideBarHost {
    Q_OBJECT
public:
    // 100 x 20 pixels, horizontal, 0..100 at 0, ticks 10 / 5, focusable by Tab and click.
    explicit TCDKSlideBar(QWidget* parent = nullptr);
    ~TCDKSlideBar() override;

    // Every property as a form's design gives it, the size included; the
    // label is bound last and shows the loaded position at once. As with a
    // form file, the size is taken as designed (no fitting to the ticks) and
    // DragMargin stays 20.
    void LoadDesign(const TSlideBarDesign& design, QLabel* indicatorLabel = nullptr);

    int32_t Position() const { return core_.Position(); }
    // Stored as given: not clamped to Min..Max, no event.
    void SetPosition(int32_t value) { core_.SetPosition(value); }
    int32_t Min() const { return core_.Min(); }
    void SetMin(int32_t value) { core_.SetMin(value); }
    int32_t Max() const { return core_.Max(); }
    void SetMax(int32_t value) { core_.SetMax(value); }
    int32_t FullTickFrequency() const { return core_.FullTickFrequency(); }
    void SetFullTickFrequency(int32_t value) { core_.SetFullTickFrequency(value); }
    int32_t HalfTickFrequency() const { return core_.HalfTickFrequency(); }
    void SetHalfTickFrequency(int32_t value) { core_.SetHalfTickFrequency(value); }
    int32_t QuarterTickFrequency() const { return core_.QuarterTickFrequency(); }
    void SetQuarterTickFrequency(int32_t value) { core_.SetQuarterTickFrequency(value); }
    TOrientation Orientation() const { return core_.Orientation(); }
    void SetOrientation(TOrientation value) { core_.SetOrientation(value); }
    int32_t BigStep() const { return core_.BigStep(); }
    void SetBigStep(int32_t value) { core_.SetBigStep(value); }
    int32_t SmallStep() const { return core_.SmallStep(); }
    void SetSmallStep(int32_t value) { core_.SetSmallStep(value); }
    // Outline colour of the thumb (default: the button text colour).
    QColor SliderColor() const { return sliderColor_; }
    void SetSliderColor(const QColor& color);
    // The label whose text shows Position; cleared when the label is destroyed.
    QLabel* IndicatorLabel() const { return indicatorLabel_; }
    void SetIndicatorLabel(QLabel* label);

    const TSlideBarCore& Core() const { return core_; }

    // Events, with the slider as sender.
    std::function<void(TCDKSlideBar&)> OnSlide;
    std::function<void(TCDKSlideBar&)> OnPosChanged;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    // ISlideBarHost
    void InvalidateAll() override;
    void ThumbMoved(const TRect* oldArea, const TRect& newArea) override;
    void Resized(int32_t width, int32_t height) override;
    void PositionChanged() override;
    void Slide() override;
    void PosChanged() override;

    void UpdateIndicatorLabel();
    void DrawThumb(QPainter& painter);

    TSlideBarCore core_;
    QColor sliderColor_;
    QPointer<QLabel> indicatorLabel_;
};
