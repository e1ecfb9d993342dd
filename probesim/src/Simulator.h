#pragma once
// The simulated probe interface as one object: the bridge (handles, reply
// queue, device list, EEPROM), the interface firmware (command parser, sign-on,
// identity chips, DAC RAM, sweeps) and the settings. The exported entry points
// call it under one mutex.
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devicelink/D2XXApi.h"
#include "probesim/src/AnalogPath.h"
#include "probesim/src/Settings.h"

namespace probesim {

class Simulator {
public:
    Simulator();

    // Control interface.
    void Reset();
    int Set(std::string_view key, std::string_view value);
    int Get(std::string_view key, std::string& out) const;
    int LoadConfig(const std::string& path);
    size_t FrameCount() const { return frames_.size(); }
    const std::vector<uint8_t>* FrameAt(size_t i) const { return i < frames_.size() ? &frames_[i] : nullptr; }
    void ClearFrames() { frames_.clear(); }
    size_t PendingReplyBytes() const;

    // Driver entry points. Read takes the caller's lock so that it can wait
    // out its time-out (paced) without holding it.
    FT_STATUS Open(int deviceNumber, FT_HANDLE* handle);
    FT_STATUS Close(FT_HANDLE handle);
    FT_STATUS Read(FT_HANDLE handle, void* buffer, DWORD n, DWORD* got, std::unique_lock<std::mutex>& lock);
    FT_STATUS Write(FT_HANDLE handle, const void* buffer, DWORD n, DWORD* written);
    FT_STATUS ResetDevice(FT_HANDLE handle);
    FT_STATUS Purge(FT_HANDLE handle, ULONG mask);
    FT_STATUS SetTimeouts(FT_HANDLE handle, ULONG readMs, ULONG writeMs);
    FT_STATUS ListDevices(PVOID arg1, PVOID arg2, DWORD flags);
    FT_STATUS EeRead(FT_HANDLE handle, PFT_PROGRAM_DATA data);

private:
    using Clock = std::chrono::steady_clock;

    // One entry of the reply queue: literal bytes, or the sample data of the
    // running sweep (made while it is read). A held segment is a late byte:
    // it and everything behind it wait for the host's next write.
    struct Segment {
        std::vector<uint8_t> bytes;
        size_t pos = 0;
        bool stream = false;
        bool held = false;
    };

    struct Stream {
        unsigned mask = 0;          // ADC channels: bit 0 channel 1, bit 1 channel 2
        unsigned frameBytes = 0;    // 2 per channel
        uint64_t frames = 0;        // time steps in all sweeps
        uint64_t next = 0;          // next time step to make
        uint64_t consumed = 0;      // bytes read so far
        std::array<uint8_t, 4> buf{};
        unsigned bufLen = 0, bufPos = 0;
        Clock::time_point start;    // Go, for real-time pacing
        uint64_t TotalBytes() const { return frames * frameBytes; }
    };

    bool ValidHandle(FT_HANDLE h) const { return h != nullptr && h == openHandle_; }
    // FT_OK for the open handle of a plugged board; FT_IO_ERROR for a handle
    // whose board was unplugged; FT_INVALID_HANDLE for anything else.
    FT_STATUS CheckHandle(FT_HANDLE h) const;
    int ListedCount() const;
    void Unplug();
    void Replug();
    void ClearLink();
    void ApplyEffect(SideEffect effect);
    void ConfigureAnalog();

    // Firmware.
    void Receive(const uint8_t* data, size_t n);
    void Execute(const uint8_t* frame, size_t n);
    void SignOn();
    void TextReply(std::string text);
    void Reply(std::vector<uint8_t> body);
    void AppendAck(std::vector<uint8_t>& body);
    void Acknowledge();
    void RomId(bool probe);
    void ChipRead(bool probe, uint32_t address, uint8_t count);
    void ChipWrite(bool probe, uint32_t address, uint8_t count, const uint8_t* data);
    void Go();
    void DropStream();
    void LoadChips();
    void SaveChips() const;

    // Reply queue.
    size_t Deliver(uint8_t* dst, size_t want);
    uint64_t StreamAvailable() const;
    size_t StreamCopy(uint8_t* dst, size_t n);

    Settings settings_;
    BoardState board_;
    AnalogPath analog_;
    bool analogDirty_ = true;

    std::deque<Segment> queue_;
    std::optional<Stream> stream_;
    std::vector<uint8_t> rx_;          // bytes of a command not yet complete
    std::vector<std::vector<uint8_t>> frames_;

    FT_HANDLE openHandle_ = nullptr;
    std::vector<FT_HANDLE> deadHandles_;  // handles of an unplugged board, not yet closed
    uint32_t handleGeneration_ = 0;
    std::condition_variable changed_;     // wakes a paced read: a write, a purge, an unplug
    ULONG readTimeoutMs_ = 500, writeTimeoutMs_ = 500;
    bool plugged_ = true;              // settings_.plugged follows it
    bool garbageDone_ = false;

    std::array<uint8_t, 128> pcbChip_{};
    std::array<uint8_t, 128> probeChip_{};
};

}  // namespace probesim
