// Linked into the test programs of a sanitizer build (TESSAVOX_SANITIZE=ON):
// the sanitizer runtime asks for these defaults at start, so a test run by
// ctest or by hand reports alike. LSAN_OPTIONS and UBSAN_OPTIONS in the
// environment still take precedence.

extern "C" {

// Third-party leaks are suppressed, each with its reason in the file.
// The runtime's tracking of dynamic thread-local storage is off: g++ 12's
// runtime takes any such block that starts 16 bytes past a page for the
// layout of C libraries before 2.25 and reads the block's bounds from the
// allocator's header in front of it, so the leak check scans wild memory and
// dies ("Tracer caught signal 11"). The blocks stay found without it: they
// are ordinary heap blocks, reached through each thread's vector of them.
__attribute__((visibility("default"), used)) const char* __lsan_default_options() {
    return "suppressions=" TESSAVOX_LSAN_SUPPRESSIONS ":intercept_tls_get_addr=0";
}

// A finding of undefined behaviour shows where it happened.
__attribute__((visibility("default"), used)) const char* __ubsan_default_options() {
    return "print_stacktrace=1";
}

}
