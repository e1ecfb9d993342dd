#pragma once
// The slider control's state, geometry and input rules, free of widgets.
// TCDKSlideBar (CDKSlide.h) is the widget around it: it forwards size, keys,
// mouse and painting here and acts on what the core reports to its host.
//
// Pixel and position arithmetic is 32-bit and unchecked, as the control always
// had it: sums, differences and products wrap (done explicitly, so without
// undefined behaviour), and no division ever has a zero divisor.
#include <array>
#include <cstdint>
#include <vector>

enum class TOrientation { Horizontal, Vertical };

// Left, Top, Right, Bottom; the right column and the bottom row lie outside.
struct TRect {
    int32_t Left = 0;
    int32_t Top = 0;
    int32_t Right = 0;
    int32_t Bottom = 0;
    friend bool operator==(const TRect&, const TRect&) = default;
};

// The eight keys the slider acts on.
enum class TSlideKey { PageUp, PageDown, End, Home, Left, Up, Right, Down };

// One row of tick marks across the groove.
struct TTickRow {
    double Spacing = 0;            // pixels between neighbouring ticks
    int32_t HalfLength = 0;        // HL: how far the tick reaches to each side of the groove
    std::vector<int32_t> Offsets;  // along the groove: from the top (vertical) or the left
};

// What the widget must do when the core changes.
class ISlideBarHost {
public:
    virtual ~ISlideBarHost() = default;
    // The whole control needs repainting.
    virtual void InvalidateAll() = 0;
    // The thumb moved: repaint the area it left (null when it had not been
    // drawn yet) and the area it now covers. Each area holds the thumb and
    // its focus rectangle.
    virtual void ThumbMoved(const TRect* oldArea, const TRect& newArea) = 0;
    // FitToTicks or a change of orientation gave the control another size.
    virtual void Resized(int32_t width, int32_t height) = 0;
    // Position changed: the indicator label shows the new value.
    virtual void PositionChanged() = 0;
    // OnSlide: every key step and every pointer move while dragging.
    virtual void Slide() = 0;
    // OnPosChanged: the end of a key or drag gesture.
    virtual void PosChanged() = 0;
};

// Property values as a form's design gives them.
struct TSlideBarDesign {
    int32_t Min = 0;
    int32_t Max = 100;
    int32_t Position = 0;
    int32_t FullTickFrequency = 10;
    int32_t HalfTickFrequency = 5;
    int32_t QuarterTickFrequency = 0;
    TOrientation Orientation = TOrientation::Horizontal;
    int32_t BigStep = 1;
    int32_t SmallStep = 1;
    int32_t Width = 100;
    int32_t Height = 20;
};

// The sliders of the IMD study and IMD mapping windows (all vertical, 129
// pixels high, red thumb outline).
namespace slider_designs {
inline constexpr TSlideBarDesign Frequency(int32_t min, int32_t max, int32_t position,
                                           int32_t width) {
    return {min, max, position, 1000, 500, 0, TOrientation::Vertical, 1, 1, width, 129};
}
inline constexpr TSlideBarDesign Level{-50, 0, 0, 10, 5, 0, TOrientation::Vertical, 1, 1, 12, 129};
inline constexpr TSlideBarDesign StudyF1 = Frequency(500, 6000, 2000, 12);
inline constexpr TSlideBarDesign StudyF2 = Frequency(500, 6000, 2100, 12);
inline constexpr TSlideBarDesign MapStart = Frequency(500, 6000, 700, 12);
inline constexpr TSlideBarDesign MapStop = Frequency(1000, 8000, 6000, 11);
}  // namespace slider_designs

class TSlideBarCore {
public:
    // Width 100, Height 20, horizontal, 0..100 at 0, ticks 10 / 5 / none,
    // steps 1, DragMargin 20, no thumb drawn yet.
    explicit TSlideBarCore(ISlideBarHost* host = nullptr);
    void SetHost(ISlideBarHost* host);

    // Properties. Reading returns the stored value. A changed Min, Max or
    // tick frequency is stored, then FitToTicks runs and the control is
    // repainted; Position is not adjusted and no event is raised.
    int32_t Position() const { return position_; }
    // Stored as given (not clamped, no event); moves the thumb and shows the value.
    void SetPosition(int32_t value);
    int32_t Min() const { return min_; }
    void SetMin(int32_t value);
    int32_t Max() const { return max_; }
    void SetMax(int32_t value);
    int32_t FullTickFrequency() const { return fullTick_; }
    void SetFullTickFrequency(int32_t value);
    int32_t HalfTickFrequency() const { return halfTick_; }
    void SetHalfTickFrequency(int32_t value);
    int32_t QuarterTickFrequency() const { return quarterTick_; }
    void SetQuarterTickFrequency(int32_t value);
    TOrientation Orientation() const { return orientation_; }
    // Outside loading, a change exchanges Width and Height and fits to the ticks.
    void SetOrientation(TOrientation value);
    int32_t BigStep() const { return bigStep_; }
    void SetBigStep(int32_t value) { bigStep_ = value; }
    int32_t SmallStep() const { return smallStep_; }
    void SetSmallStep(int32_t value) { smallStep_ = value; }

    int32_t Width() const { return width_; }
    int32_t Height() const { return height_; }
    // The control's size as the widget has it now (nothing else happens).
    void SetSize(int32_t width, int32_t height);

    // While loading, the writers store values only: no FitToTicks, no
    // exchange of Width and Height, no thumb drawing.
    void BeginLoading() { loading_ = true; }
    void EndLoading() { loading_ = false; }
    bool Loading() const { return loading_; }
    // Every property as a form's design gives it, stored while loading.
    void Load(const TSlideBarDesign& design);

    // Private state, readable for the widget and for tests.
    int32_t DragMargin() const { return dragMargin_; }
    bool Dragging() const { return dragging_; }
    bool KeyStepped() const { return keyStepped_; }
    bool PaintedOnce() const { return paintedOnce_; }
    // Where the thumb was last drawn; Left -1 means never.
    TRect ThumbRect() const { return thumbRect_; }

    // Geometry. Where the thumb of a position lies (Max must differ from Min).
    TRect ThumbRectAt(int32_t position) const;
    // The area a thumb and its focus rectangle cover: (Width + 2) x 6 pixels
    // from (Left - 1, Top - 1) when vertical, 6 x (Height + 2) when horizontal.
    TRect ThumbArea(const TRect& thumb) const;
    // The groove's centre line across the control: Width div 2 (vertical) or Height div 2.
    int32_t GrooveMid() const;
    // The pixel length the value range spans: Height - 4 (vertical) or Width - 4.
    int32_t TrackLength() const;
    // The three rows of ticks in drawing order: short, middle, long. A row
    // whose spacing is below 2 pixels has no ticks; all are empty when Max
    // equals Min.
    std::array<TTickRow, 3> TickRows() const;
    // Fits the length along the groove to a whole multiple of the tick
    // intervals and sets DragMargin to the smaller of Width and Height.
    void FitToTicks();

    // A full paint has drawn groove and ticks; with Max different from Min
    // the thumb is placed (ThumbRect) and later moves repaint only the thumb.
    void Painted();

    // Input. A step key steps or jumps, then raises Slide; the next key
    // release raises PosChanged.
    void KeyDown(TSlideKey key);
    void KeyUp();
    // A left-button press on the thumb (one pixel around it included) starts a drag.
    void MouseDown(bool leftButton, int32_t x, int32_t y);
    void MouseMove(int32_t x, int32_t y);
    void MouseUp(bool leftButton, int32_t x, int32_t y);

private:
    void StepPosition(int32_t step);
    void TrackMouse(int32_t x, int32_t y);
    void DrawThumb();
    void PropertyChanged();
    TTickRow TickRow(int32_t frequency, int32_t halfLength) const;

    ISlideBarHost* host_;
    int32_t position_ = 0;
    int32_t min_ = 0;
    int32_t max_ = 100;
    int32_t fullTick_ = 10;
    int32_t halfTick_ = 5;
    int32_t quarterTick_ = 0;
    TOrientation orientation_ = TOrientation::Horizontal;
    int32_t bigStep_ = 1;
    int32_t smallStep_ = 1;
    int32_t width_ = 100;
    int32_t height_ = 20;

    bool loading_ = false;
    bool keyStepped_ = false;
    TRect thumbRect_{-1, 0, 0, 0};
    bool dragging_ = false;
    int32_t dragStartCoordinate_ = 0;
    int32_t dragMargin_ = 20;
    int32_t dragStartPosition_ = 0;
    bool paintedOnce_ = false;
};
