// Linked into the test programs of a sanitizer build (TESSAVOX_SANITIZE=ON):
// the sanitizer runtime asks for these defaults at start, so a test run by
// ctest or by hand reports alike. LSAN_OPTIONS and UBSAN_OPTIONS in the
// environment still take precedence.

extern "C" {

// Third-party leaks are suppressed, each with its reason in the file.
__attribute__((visibility("default"), used)) const char* __lsan_default_options() {
    return "suppressions=" TESSAVOX_LSAN_SUPPRESSIONS;
}

// A finding of undefined behaviour shows where it happened.
__attribute__((visibility("default"), used)) const char* __ubsan_default_options() {
    return "print_stacktrace=1";
}

}
