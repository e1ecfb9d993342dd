/*
 * Keeps the state and geometry of a slide bar apart from any widget. Position, range, tick
 * frequencies, steps and size live here; the pixel places of the thumb and ticks are derived from
 * them, and keys and drags become new positions. Repaints, resizes and position reports go to the
 * ISlideBarHost, or to a host that does nothing. While Load runs, loading_ holds back tick fitting
 * and thumb drawing.
 */
#include "workbench/imd/SlideBarCore.h"

#include <algorithm>
#include <cmath>

namespace {

// 32-bit arithmetic that wraps like the unchecked integer arithmetic of the
// original control, computed in 64 bits and reduced modulo 2^32.
int32_t Wrap(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }
int32_t Add(int32_t a, int32_t b) { return Wrap(int64_t{a} + b); }
int32_t Sub(int32_t a, int32_t b) { return Wrap(int64_t{a} - b); }
int32_t Mul(int32_t a, int32_t b) { return Wrap(int64_t{a} * b); }
// Truncating division; the caller makes sure b is not 0. The one quotient
// that leaves 32 bits (the most negative value divided by -1) wraps.
int32_t Div(int32_t a, int32_t b) { return Wrap(int64_t{a} / b); }

// Nearest integer, halves to the even one.
int32_t RoundPixel(double p) { return static_cast<int32_t>(std::nearbyint(p)); }

// Used when no host is given, so host_ is never null and no call needs a check.
class NoHost : public ISlideBarHost {
public:
    void InvalidateAll() override {}
    void ThumbMoved(const TRect*, const TRect&) override {}
    void Resized(int32_t, int32_t) override {}
    void PositionChanged() override {}
    void Slide() override {}
    void PosChanged() override {}
};

NoHost gNoHost;

}  // namespace

TSlideBarCore::TSlideBarCore(ISlideBarHost* host) : host_(host ? host : &gNoHost) {}

void TSlideBarCore::SetHost(ISlideBarHost* host) { host_ = host ? host : &gNoHost; }

void TSlideBarCore::SetPosition(int32_t value) {
    // The position is not clamped here; the key and mouse paths clamp before they call.
    if (value == position_) return;
    position_ = value;
    DrawThumb();
    host_->PositionChanged();
}

void TSlideBarCore::PropertyChanged() {
    // A new range or tick frequency can change the track length, so the length is fitted before
    // the repaint.
    FitToTicks();
    host_->InvalidateAll();
}

void TSlideBarCore::SetMin(int32_t value) {
    if (value == min_) return;
    min_ = value;
    PropertyChanged();
}

void TSlideBarCore::SetMax(int32_t value) {
    if (value == max_) return;
    max_ = value;
    PropertyChanged();
}

void TSlideBarCore::SetFullTickFrequency(int32_t value) {
    if (value == fullTick_) return;
    fullTick_ = value;
    PropertyChanged();
}

void TSlideBarCore::SetHalfTickFrequency(int32_t value) {
    if (value == halfTick_) return;
    halfTick_ = value;
    PropertyChanged();
}

void TSlideBarCore::SetQuarterTickFrequency(int32_t value) {
    if (value == quarterTick_) return;
    quarterTick_ = value;
    PropertyChanged();
}

void TSlideBarCore::SetOrientation(TOrientation value) {
    if (value == orientation_) return;
    orientation_ = value;
    // Outside loading, width and height are swapped so the control turns on its side; during Load
    // the design's size is taken as it is.
    if (!loading_) {
        std::swap(width_, height_);
        host_->Resized(width_, height_);
        FitToTicks();
    }
    host_->InvalidateAll();
}

void TSlideBarCore::SetSize(int32_t width, int32_t height) {
    width_ = width;
    height_ = height;
}

void TSlideBarCore::Load(const TSlideBarDesign& d) {
    // The earlier loading state is restored rather than cleared. FitToTicks is not run afterwards,
    // so the design's size is kept.
    const bool wasLoading = loading_;
    BeginLoading();
    SetSize(d.Width, d.Height);
    SetOrientation(d.Orientation);
    SetMin(d.Min);
    SetMax(d.Max);
    SetFullTickFrequency(d.FullTickFrequency);
    SetHalfTickFrequency(d.HalfTickFrequency);
    SetQuarterTickFrequency(d.QuarterTickFrequency);
    SetBigStep(d.BigStep);
    SetSmallStep(d.SmallStep);
    SetPosition(d.Position);
    loading_ = wasLoading;
    host_->Resized(width_, height_);
    host_->InvalidateAll();
}

int32_t TSlideBarCore::TrackLength() const {
    // The thumb is 4 pixels thick, so its track is 4 pixels shorter than the control: a vertical
    // bar 129 high has a track of 125.
    return Sub(orientation_ == TOrientation::Vertical ? height_ : width_, 4);
}

int32_t TSlideBarCore::GrooveMid() const {
    return (orientation_ == TOrientation::Vertical ? width_ : height_) / 2;
}

TRect TSlideBarCore::ThumbRectAt(int32_t position) const {
    const int32_t range = Sub(max_, min_);
    // With no range the thumb keeps its last rectangle and nothing is divided by zero.
    if (range == 0) return thumbRect_;
    // Vertical offsets count up from the bottom, so Min sits at the bottom. With height 129, Min
    // -50, Max 0 and position -25, the offset is 125 × 25 / 50 = 62 (truncated), so bottom is 67
    // and the rectangle spans 63..67.
    const int32_t offset = Div(Mul(TrackLength(), Sub(position, min_)), range);
    if (orientation_ == TOrientation::Vertical) {
        const int32_t bottom = Sub(height_, offset);
        return {0, Sub(bottom, 4), width_, bottom};
    }
    return {offset, 0, Add(offset, 4), height_};
}

TRect TSlideBarCore::ThumbArea(const TRect& thumb) const {
    const int32_t left = Sub(thumb.Left, 1);
    const int32_t top = Sub(thumb.Top, 1);
    if (orientation_ == TOrientation::Vertical) return {left, top, Add(left, Add(width_, 2)), Add(top, 6)};
    return {left, top, Add(left, 6), Add(top, Add(height_, 2))};
}

TTickRow TSlideBarCore::TickRow(int32_t frequency, int32_t halfLength) const {
    TTickRow row;
    row.HalfLength = halfLength;
    const int32_t range = Sub(max_, min_);
    if (range == 0) return row;
    const int32_t length = TrackLength();
    const double scale = static_cast<double>(length) / range;
    row.Spacing = frequency * scale;
    // The negated test also rejects NaN, and rows closer than 2 pixels (a frequency of 0 among
    // them) get no ticks. Track 125, range 50 and frequency 10 give spacing 25 and offsets 0, 25,
    // 50, 75, 100 and 125.
    if (!(row.Spacing >= 2.0)) return row;
    // The positions are added up tick by tick, from the Max end.
    for (double p = 0.0; p <= length; p += row.Spacing) row.Offsets.push_back(RoundPixel(p));
    return row;
}

std::array<TTickRow, 3> TSlideBarCore::TickRows() const {
    const int32_t across = orientation_ == TOrientation::Vertical ? width_ : height_;
    // Quarter, half and full ticks reach 3/32, 3/16 and 3/8 of the width across the track: 3, 6
    // and 12 pixels for a width of 32.
    return {TickRow(quarterTick_, Mul(3, across) / 32), TickRow(halfTick_, Mul(3, across) / 16),
            TickRow(fullTick_, Mul(3, across) / 8)};
}

void TSlideBarCore::FitToTicks() {
    if (loading_) return;
    dragMargin_ = std::min(width_, height_);
    int32_t t = 0;
    // The largest positive tick frequency sets n, the number of intervals the range holds.
    for (int32_t f : {fullTick_, halfTick_, quarterTick_})
        if (f > 0) t = std::max(t, f);
    if (t == 0) return;
    const int32_t n = Div(Sub(max_, min_), t);
    if (n == 0) return;
    int32_t& length = orientation_ == TOrientation::Vertical ? height_ : width_;
    // The track is cut to a multiple of n, so ticks of that frequency fall on whole pixels. Height
    // 130, range 50 and frequency 10 give n = 5; the track of 126 becomes 125, the height becomes
    // 129, and the host is told.
    const int32_t fitted = Add(Mul(n, Div(Sub(length, 4), n)), 4);
    if (fitted == length) return;
    length = fitted;
    host_->Resized(width_, height_);
}

void TSlideBarCore::Painted() {
    if (max_ == min_) return;
    // DrawThumb does nothing until this has run once.
    paintedOnce_ = true;
    thumbRect_ = ThumbRectAt(position_);
}

void TSlideBarCore::DrawThumb() {
    if (!paintedOnce_ || loading_ || max_ == min_) return;
    const TRect old = thumbRect_;
    thumbRect_ = ThumbRectAt(position_);
    const TRect oldArea = ThumbArea(old);
    // The old area goes to the host only when the old rectangle's Left is not -1; otherwise the
    // host gets null for it.
    host_->ThumbMoved(old.Left != -1 ? &oldArea : nullptr, ThumbArea(thumbRect_));
}

void TSlideBarCore::StepPosition(int32_t step) {
    const int32_t moved = Add(position_, step);
    // The position is clamped on the side the step moves toward: at 95 with Max 100, a step of 10
    // gives 100.
    SetPosition(step < 0 ? std::max(min_, moved) : std::min(max_, moved));
}

void TSlideBarCore::KeyDown(TSlideKey key) {
    int32_t big = bigStep_;
    // Without a big step of its own, the big step is a tenth of the range and at least 1: range 50
    // gives 5.
    if (big < 1) big = std::max(Div(Sub(max_, min_), 10), 1);
    const int32_t small = smallStep_ >= 1 ? smallStep_ : 1;
    switch (key) {
        // PageUp lowers the position and PageDown raises it, while Up and Right raise it by the
        // small step.
        case TSlideKey::PageUp: StepPosition(Sub(0, big)); break;
        case TSlideKey::PageDown: StepPosition(big); break;
        case TSlideKey::End: SetPosition(max_); break;
        case TSlideKey::Home: SetPosition(min_); break;
        case TSlideKey::Left: StepPosition(Sub(0, small)); break;
        case TSlideKey::Up: StepPosition(small); break;
        case TSlideKey::Right: StepPosition(small); break;
        case TSlideKey::Down: StepPosition(Sub(0, small)); break;
    }
    // Slide is reported even when the position did not change, and KeyUp then sends one PosChanged
    // for the press.
    keyStepped_ = true;
    host_->Slide();
}

void TSlideBarCore::KeyUp() {
    const bool stepped = keyStepped_;
    keyStepped_ = false;
    if (stepped) host_->PosChanged();
}

void TSlideBarCore::MouseDown(bool leftButton, int32_t x, int32_t y) {
    if (!leftButton) return;
    const TRect& r = thumbRect_;
    // Only a press on the thumb, or within one pixel of it, starts a drag.
    if (x < Sub(r.Left, 1) || x > Add(r.Right, 1) || y < Sub(r.Top, 1) || y > Add(r.Bottom, 1)) return;
    dragging_ = true;
    dragStartPosition_ = position_;
    // Each move is worked out from where the drag began, so truncation does not build up over many
    // moves.
    dragStartCoordinate_ = orientation_ == TOrientation::Vertical ? y : x;
}

void TSlideBarCore::MouseMove(int32_t x, int32_t y) {
    if (!dragging_) return;
    TrackMouse(x, y);
    host_->Slide();
}

void TSlideBarCore::MouseUp(bool leftButton, int32_t x, int32_t y) {
    if (!leftButton || !dragging_) return;
    dragging_ = false;
    TrackMouse(x, y);
    host_->PosChanged();
}

void TSlideBarCore::TrackMouse(int32_t x, int32_t y) {
    const int32_t margin = dragMargin_;
    // A pointer more than the drag margin outside the control puts the position back where the
    // drag began.
    if (y < Sub(0, margin) || y > Add(height_, margin) || x < Sub(0, margin) || x > Add(width_, margin)) {
        SetPosition(dragStartPosition_);
        return;
    }
    // A track of no length cannot be dragged along: the value stays.
    int32_t value = dragStartPosition_;
    const int32_t length = TrackLength();
    if (length != 0) {
        const int32_t moved = orientation_ == TOrientation::Vertical ? Sub(dragStartCoordinate_, y)
                                                                     : Sub(x, dragStartCoordinate_);
        // For a vertical bar, up is positive. With range 50 and track 125, a pointer moved 30
        // pixels up gives 50 × 30 / 125 = 12 steps above the start position, truncated toward
        // zero.
        value = Add(dragStartPosition_, Div(Mul(Sub(max_, min_), moved), length));
    }
    if (value < min_) value = min_;
    else if (value > max_) value = max_;
    SetPosition(value);
}
