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
    // Checks that what the display needs is installed; Unavailable() says
    // what is not.
    VirtualDisplay();

    // Empty when the display can be started, else the reason.
    const std::string& Unavailable() const { return unavailable_; }

    // The exit status of RunChild when the display or its window manager did
    // not start (the reason is in the output).
    static constexpr int kNoDisplay = 77;

    // Starts the display of scripts/run (scripts/virtual-display.sh, without
    // VNC), runs this test program again on it with only the tests named
    // (Suite.Name) and stops the display; the child's exit status, its output
    // in output.
    int RunChild(const char* test, std::string& output);

private:
    std::string unavailable_;
};

// Runs the tests named on a virtual display (VirtualDisplay::RunChild) and
// expects them to pass, the child's summary holding `passed` (for example
// "[  PASSED  ] 1 test"); the calling test is skipped, saying why, where no
// display can be started. The child's output in `output` when one is given.
void ExpectPassOnVirtualDisplay(const char* tests, const char* passed = "[  PASSED  ]",
                                std::string* output = nullptr);

// True in the child run of VirtualDisplay::RunChild (the tests that need the
// window manager skip otherwise).
bool InVirtualDisplayChild();

// The platform for the programs that a test starts: the virtual display
// ("xcb") in the child run of VirtualDisplay::RunChild, else "offscreen".
const char* ProgramPlatform();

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
