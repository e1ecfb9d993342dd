#pragma once
// Control interface of the simulated probe interface. The library that
// exports the FT_* driver entry points exports these functions too; a test
// dlopens the same library path as the program under test and so reaches the
// same instance. Settings are key/value texts, the same keys as in the
// configuration file named by PROBESIM_CONFIG (one "key = value" per line,
// '#' starts a comment).
#include <stddef.h>

extern "C" {

// Back to a healthy board with the default settings: no faults, empty reply
// queue, empty frame log, chips as stored in the chip file (if any).
void probesim_reset(void);

// Sets one setting or fault. Returns 0 on success, -1 for an unknown key or a
// value that cannot be read.
int probesim_set(const char* key, const char* value);

// Reads the current value of a setting as text into buf (NUL-terminated).
// Returns the length, or -1 for an unknown key.
int probesim_get(const char* key, char* buf, size_t cap);

// Loads settings from a configuration file. Returns 0, or -1 on error.
int probesim_load_config(const char* path);

// Frames the host has written since the last reset or clear, in order.
size_t probesim_frame_count(void);
// Copies frame i into buf (at most cap bytes); returns the frame's full length, 0 past the end.
size_t probesim_frame(size_t index, unsigned char* buf, size_t cap);
void probesim_clear_frames(void);

// Number of bytes waiting in the reply queue.
size_t probesim_pending_reply_bytes(void);

}  // extern "C"
