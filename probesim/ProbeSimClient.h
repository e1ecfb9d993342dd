#pragma once
// Test-side handle on the simulated probe interface. It loads the library by
// the same path as the program under test (RTLD_NOW | RTLD_GLOBAL), so both
// reach the one instance, and wraps its control functions (ProbeSimControl.h).
// Header only; link the CMake target probesim_client.
#include <dlfcn.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

class ProbeSimClient {
public:
    explicit ProbeSimClient(const std::string& libraryPath) {
        handle_ = dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_GLOBAL);
        if (handle_ == nullptr) {
            const char* why = dlerror();
            throw std::runtime_error("cannot load " + libraryPath + ": " + (why ? why : "unknown error"));
        }
        try {
            Resolve(reset_, "probesim_reset");
            Resolve(set_, "probesim_set");
            Resolve(get_, "probesim_get");
            Resolve(loadConfig_, "probesim_load_config");
            Resolve(frameCount_, "probesim_frame_count");
            Resolve(frame_, "probesim_frame");
            Resolve(clearFrames_, "probesim_clear_frames");
            Resolve(pending_, "probesim_pending_reply_bytes");
        } catch (...) {
            dlclose(handle_);
            throw;
        }
    }
    ~ProbeSimClient() {
        if (handle_ != nullptr) dlclose(handle_);
    }
    ProbeSimClient(const ProbeSimClient&) = delete;
    ProbeSimClient& operator=(const ProbeSimClient&) = delete;

    // A healthy board with the default settings (and PROBESIM_CONFIG applied);
    // forgets every device handle.
    void Reset() { reset_(); }

    // Throws std::runtime_error for an unknown key or a value that cannot be
    // read; returns true otherwise (so that it can stand in an assertion).
    bool Set(const std::string& key, const std::string& value) {
        if (set_(key.c_str(), value.c_str()) != 0)
            throw std::runtime_error("probesim: cannot set " + key + " = " + value);
        return true;
    }

    // Throws std::runtime_error for an unknown key.
    std::string Get(const std::string& key) const {
        std::string buf(128, '\0');
        for (;;) {
            const int n = get_(key.c_str(), buf.data(), buf.size());
            if (n < 0) throw std::runtime_error("probesim: unknown key " + key);
            if (static_cast<size_t>(n) < buf.size()) {
                buf.resize(static_cast<size_t>(n));
                return buf;
            }
            buf.assign(static_cast<size_t>(n) + 1, '\0');
        }
    }

    // Throws std::runtime_error when the file cannot be read or has a bad line.
    void LoadConfig(const std::string& path) {
        if (loadConfig_(path.c_str()) != 0) throw std::runtime_error("probesim: bad configuration " + path);
    }

    size_t FrameCount() const { return frameCount_(); }
    std::vector<uint8_t> Frame(size_t index) const {
        std::vector<uint8_t> f(frame_(index, nullptr, 0));
        if (!f.empty()) frame_(index, f.data(), f.size());
        return f;
    }
    std::vector<std::vector<uint8_t>> Frames() const {
        std::vector<std::vector<uint8_t>> out;
        const size_t n = FrameCount();
        for (size_t i = 0; i < n; ++i) out.push_back(Frame(i));
        return out;
    }
    void ClearFrames() { clearFrames_(); }

    // Reply bytes waiting to be read (sample data of a running sweep is made
    // while it is read and is not counted).
    size_t PendingReplyBytes() const { return pending_(); }

    // Device handles not closed: the open one, and any dead handle of an
    // unplugged board that the host has not closed yet.
    int OpenHandles() const { return std::stoi(Get("device.open_handles")); }

    // Any symbol of the library, e.g. an FT_* entry point.
    void* Symbol(const char* name) const { return dlsym(handle_, name); }

private:
    template <typename Fn>
    void Resolve(Fn& fn, const char* name) {
        fn = reinterpret_cast<Fn>(dlsym(handle_, name));
        if (fn == nullptr) throw std::runtime_error(std::string("probesim: missing entry point ") + name);
    }

    void* handle_ = nullptr;
    void (*reset_)() = nullptr;
    int (*set_)(const char*, const char*) = nullptr;
    int (*get_)(const char*, char*, size_t) = nullptr;
    int (*loadConfig_)(const char*) = nullptr;
    size_t (*frameCount_)() = nullptr;
    size_t (*frame_)(size_t, unsigned char*, size_t) = nullptr;
    void (*clearFrames_)() = nullptr;
    size_t (*pending_)() = nullptr;
};
