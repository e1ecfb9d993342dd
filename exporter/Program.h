#pragma once
// The program Outwarder: its application object, signal handling, boxes and
// the window, from start to the end of the message loop.
#include <functional>

namespace outwarder {

class TForm1;

// Runs the program and returns its exit status. shown, when given, is called
// once the window shows (the test programs act on the window through it).
int RunOutwarder(int argc, char** argv, const std::function<void(TForm1&)>& shown = {});

}  // namespace outwarder
