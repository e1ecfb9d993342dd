// The leak check of the sanitizer build while threads hold dynamic
// thread-local storage (the database client and Qt load such modules at run
// time). The sanitizer runtime of g++ 12 takes a block of that storage that
// lies 16 bytes past a page for one laid out by an old C library and reads
// its bounds from the allocator's own header; the checker then scans wild
// memory and dies ("Tracer caught signal 11"). The defaults linked into
// every test program must keep the check working.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sanitizer/lsan_interface.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

namespace {

using SlotsFunction = long* (*)();

SlotsFunction threadSlots = nullptr;
pthread_barrier_t allTouched;

void* TouchAndWait(void*) {
    threadSlots()[1] = 2;
    pthread_barrier_wait(&allTouched);
    pause();  // held until the process ends
    return nullptr;
}

// Runs in a child process: loads the module, starts threads that touch its
// storage and stay, then checks for leaks.
[[noreturn]] void CheckWithThreadLocalBlocks() {
    void* module = dlopen(TESSAVOX_THREAD_LOCAL_MODULE, RTLD_NOW);
    if (module == nullptr) {
        std::fprintf(stderr, "cannot load module: %s\n", dlerror());
        _exit(2);
    }
    threadSlots = reinterpret_cast<SlotsFunction>(dlsym(module, "ThreadSlots"));
    constexpr unsigned kThreads = 8;
    pthread_barrier_init(&allTouched, nullptr, kThreads + 1);
    for (unsigned i = 0; i < kThreads; ++i) {
        pthread_t thread;
        if (pthread_create(&thread, nullptr, TouchAndWait, nullptr) != 0) _exit(3);
    }
    pthread_barrier_wait(&allTouched);
    // A leak found would end the process with the sanitizer's failure code.
    __lsan_do_leak_check();
    std::fputs("leak check done\n", stderr);
    _exit(0);
}

TEST(LeakCheckTest, CompletesWhileThreadsHoldDynamicThreadLocalStorage) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(CheckWithThreadLocalBlocks(), ::testing::ExitedWithCode(0), "leak check done");
}

}  // namespace
