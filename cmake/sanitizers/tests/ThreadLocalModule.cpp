// A module with thread-local storage, loaded at run time by the leak check
// test: each thread that touches its variable gets a block of dynamic
// thread-local storage from the C library's loader.

thread_local long slots[2];

extern "C" __attribute__((visibility("default"))) long* ThreadSlots() {
    slots[0] = 1;
    return slots;
}
