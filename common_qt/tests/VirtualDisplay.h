#pragma once
// Windows under a real window manager: a virtual display (Xvfb) with the
// window manager of scripts/run (openbox), started by a test, and a child run
// of the same test program on it (the xcb platform) for the test that shows
// and measures the window. Compiled into the test programs that need it.
#include <QPoint>
#include <QRect>
#include <QString>
#include <functional>
#include <string>

class QWidget;

class VirtualDisplay {
public:
    // Starts the display and its window manager; Unavailable() says why not.
    VirtualDisplay();
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    // Empty when the display and its window manager run, else the reason.
    const std::string& Unavailable() const { return unavailable_; }

    // Runs this test program again on the display with only the test named
    // (Suite.Name); its exit status, its output in output.
    int RunChild(const char* test, std::string& output);

private:
    struct Processes;
    Processes* p_;
    QString display_;
    std::string unavailable_;
};

// True in the child run of VirtualDisplay::RunChild (the tests that need the
// window manager skip otherwise).
bool InVirtualDisplayChild();

// A shown window as the X server and the window manager have it: the client
// area's absolute position and size (xwininfo) and the frame around it
// (_NET_FRAME_EXTENTS).
struct MeasuredWindow {
    QRect client;
    QRect frame;
    std::string error;  // empty when measured
};
MeasuredWindow MeasureWindow(const QWidget& window);

// Shows the window, waits (bounded) until the window manager has framed it and
// it stands still, and measures it.
MeasuredWindow ShowFramed(QWidget& window);

// How far the centre of a rectangle lies from the centre of the window's
// screen's available area (x and y, pixels).
QPoint OffsetFromScreenCentre(const QWidget& window, const QRect& rect);
