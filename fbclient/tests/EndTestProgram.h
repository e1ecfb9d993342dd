#pragma once
// The end of a test program that used the client library.
#include <cstdio>
#include <cstdlib>

#include "fbclient/Database.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace fbtest {

// Ends the program as the programs themselves end (fb::ShutdownAndExit): the
// client library shut down, no exit handlers. One thread of the library
// outlives the shutdown, waiting idle, and only the library's exit handlers
// end it; the sanitizer's leak check at exit, which stops every thread to scan
// it, would race with that thread's end and crash now and then. So in the
// sanitizer build the leak check runs here, while that thread still waits;
// leaks found end the program with a failure, as at exit. Everything of the
// program's own must be closed before.
[[noreturn]] inline void EndTestProgram(int status) {
    std::fflush(nullptr);
    fb::Shutdown();
#if defined(__SANITIZE_ADDRESS__)
    __lsan_do_leak_check();
#endif
    std::fflush(nullptr);
    std::_Exit(status);
}

}  // namespace fbtest
