#pragma once
// The program Outwarder: its application object, signal handling, boxes and
// the window, from start to the end of the message loop.
#include <functional>

namespace outwarder {

class TForm1;

// What a test program adds to the run (either may be empty).
struct RunHooks {
    // Called once the application object exists, before the start-up.
    std::function<void()> started;
    // Called once the window shows.
    std::function<void(TForm1&)> shown;
};

// Runs the program and returns its exit status.
int RunOutwarder(int argc, char** argv, const RunHooks& hooks = {});

}  // namespace outwarder
