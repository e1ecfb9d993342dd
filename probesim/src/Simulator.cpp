/*
 * Simulates the probe interface board that sits behind the driver calls. Bytes the host writes
 * collect in rx_, are cut into commands by their argument counts and are run against board_; each
 * answer becomes a segment in queue_, which Read drains in order. Go adds a stream segment whose
 * sample bytes analog_ makes on demand as they are read, paced by wall time when timing.realtime
 * is set. Settings change through Set, which applies the key's side effect; analog changes are
 * only marked dirty and are applied before samples are next made. Every entry point in Exports
 * calls in with the one lock held, and changed_ is notified after state changes so that a waiting
 * Read looks again.
 */
#include "probesim/src/Simulator.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace probesim {

namespace {

// Every acknowledged command answers with kAck; the wrong-ack fault sends kWrongAck instead.
constexpr uint8_t kAck = 0xAA;
constexpr uint8_t kWrongAck = 0x55;
// An identity chip holds 128 bytes; one chip read or write moves at most 32 of them.
constexpr size_t kChipBytes = 128;
constexpr size_t kChipPage = 32;
constexpr size_t kListTextMax = 63;  // the driver's list texts fit 64 bytes with the NUL

// Argument bytes that follow a command byte; -1 while the count itself has
// not arrived yet (chip page writes carry their length in byte 3).
int ArgumentBytes(const std::vector<uint8_t>& rx) {
    // rx holds at least the command byte. Example: {0x24, lo, hi, 5} needs 3 + 5 = 8 argument
    // bytes, a 9-byte command in all.
    switch (rx[0]) {
        case 0x03: case 0x04: case 0x05: case 0x06:
        case 0x08: case 0x09: case 0x0A: case 0x0B: case 0x0C:
        case 0x0D: case 0x0E: case 0x0F: case 0x10: case 0x11: case 0x12: case 0x13:
        case 0x1A: case 0x1B: case 0x1C: case 0x1D: case 0x21:
            return 1;
        case 0x07:
            // A DAC page part carries 256 data bytes.
            return 256;
        case 0x23: case 0x25:
            return 3;
        case 0x24: case 0x26:
            return rx.size() < 4 ? -1 : 3 + rx[3];
        default:  // sign-on, queries, Go, Stop, ..., 0x63 and unknown bytes
            return 0;
    }
}

void CopyText(char* dst, const std::string& text) {
    // Writes up to 64 bytes, so every destination needs room for 63 characters and the NUL; longer
    // texts are cut.
    if (dst == nullptr) return;
    const size_t n = std::min(text.size(), kListTextMax);
    std::memcpy(dst, text.data(), n);
    dst[n] = '\0';
}

}  // namespace

// Construction goes through Reset, so the configuration named in PROBESIM_CONFIG is read as soon
// as the simulator exists.
Simulator::Simulator() { Reset(); }

// ---------------------------------------------------------------------------
// Control

void Simulator::Reset() {
    // Defaults come first so that the configuration file below can override them. The chips are
    // erased and plugged_ is set before it is loaded, because keys in it (chips.file,
    // device.plugged) act on that state at once.
    settings_ = Settings{};
    board_ = BoardState{};
    ClearLink();
    frames_.clear();
    openHandle_ = nullptr;
    deadHandles_.clear();
    plugged_ = true;
    readTimeoutMs_ = writeTimeoutMs_ = 500;
    garbageDone_ = false;
    pcbChip_.fill(0xFF);
    probeChip_.fill(0xFF);
    if (const char* cfg = std::getenv("PROBESIM_CONFIG"); cfg != nullptr && *cfg != '\0') {
        if (LoadConfig(cfg) != 0)
            std::fprintf(stderr, "probesim: configuration file %s has errors\n", cfg);
    }
    // The seed is applied again after the file so that a seed from the configuration is the one in
    // effect, and the analog path is configured from the final settings.
    analog_.Reseed(settings_.seed);
    ConfigureAnalog();
    analog_.Reset();
    // Wakes a waiting read so it sees the reset state.
    changed_.notify_all();
}

// What is on its way between board and host: replies, sample data, a command
// not yet complete.
void Simulator::ClearLink() {
    // queue_ holds replies and stream markers, stream_ the running sample block and rx_ a command
    // still incomplete.
    queue_.clear();
    stream_.reset();
    rx_.clear();
}

int Simulator::Set(std::string_view key, std::string_view value) {
    const KeyDef* def = FindKey(key);
    // An unknown key or an unreadable value returns -1 with no side effect; the setters store
    // nothing on failure.
    if (def == nullptr || !def->set(settings_, value)) return -1;
    ApplyEffect(def->effect);
    changed_.notify_all();
    return 0;
}

int Simulator::Get(std::string_view key, std::string& out) const {
    // A read-only key outside the table: the open handle plus the handles of an unplugged board
    // not yet closed. Set rejects it because FindKey does not know it.
    if (key == "device.open_handles") {
        out = std::to_string((openHandle_ != nullptr ? 1 : 0) + deadHandles_.size());
        return 0;
    }
    const KeyDef* def = FindKey(key);
    if (def == nullptr) return -1;
    out = def->get(settings_);
    return 0;
}

// "key = value" per line; '#' outside quotes starts a comment; one pair of
// enclosing double quotes is taken off the value. Every good line is applied;
// the result tells whether all were good.
int Simulator::LoadConfig(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened applies nothing and returns -1.
    if (!in) return -1;
    int result = 0;
    std::string line;
    while (std::getline(in, line)) {
        bool quoted = false;
        // Each double quote toggles the quoted state. Example: device.serial = "AB#1" # note keeps
        // the first # and cuts at the second, and the value becomes AB#1.
        for (size_t i = 0; i < line.size(); ++i) {
            if (line[i] == '"') quoted = !quoted;
            if (line[i] == '#' && !quoted) {
                line.erase(i);
                break;
            }
        }
        std::string_view text = TrimText(line);
        if (text.empty()) continue;
        const size_t eq = text.find('=');
        // A line with no '=' marks the file as bad, but the lines after it are still applied.
        if (eq == std::string_view::npos) {
            result = -1;
            continue;
        }
        const std::string_view key = TrimText(text.substr(0, eq));
        std::string_view value = TrimText(text.substr(eq + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        if (Set(key, value) != 0) result = -1;
    }
    return result;
}

size_t Simulator::PendingReplyBytes() const {
    size_t n = 0;
    // Only reply segments count; sample data is left out. Subtracting pos leaves only the unread
    // rest of a partly read reply.
    for (const Segment& s : queue_)
        if (!s.stream) n += s.bytes.size() - s.pos;  // a held late byte included
    return n;
}

void Simulator::ApplyEffect(SideEffect effect) {
    // Called only after the key's setter accepted the value.
    switch (effect) {
        case SideEffect::None: break;
        case SideEffect::LoadChips: LoadChips(); break;
        case SideEffect::Reseed: analog_.Reseed(settings_.seed); break;
        case SideEffect::SignOnMode: garbageDone_ = false; break;
        case SideEffect::Replug: Replug(); break;  // a new count plugs an unplugged board back in
        case SideEffect::Plug: {                 // the key asks for a state; the board goes there
            // settings_.plugged already holds the requested state; setting it back to the actual
            // one keeps it true to plugged_ when Unplug or Replug returns early because the board
            // is already there, and each of them sets it when it acts.
            const bool want = settings_.plugged;
            settings_.plugged = plugged_;
            want ? Replug() : Unplug();
            break;
        }
        // Deferred: ConfigureAnalog runs at the next Go or sample copy, so several analog keys set
        // in a row configure the path only once.
        case SideEffect::Analog: analogDirty_ = true; break;
    }
}

void Simulator::ConfigureAnalog() {
    analog_.Configure(settings_.analog, settings_.amp2Fitted, settings_.amp2Dead, settings_.probePlugged);
    analogDirty_ = false;
}

// ---------------------------------------------------------------------------
// Identity-chip file: board chip, then probe chip, 128 bytes each.

void Simulator::LoadChips() {
    // Both chips start erased, so a missing or short file leaves the rest at 0xFF. A 140-byte file
    // fills the board chip and the first 12 bytes of the probe chip; bytes past 256 are ignored.
    pcbChip_.fill(0xFF);
    probeChip_.fill(0xFF);
    if (settings_.chipsFile.empty()) return;
    std::ifstream in(settings_.chipsFile, std::ios::binary);
    if (!in) return;
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (size_t i = 0; i < bytes.size() && i < 2 * kChipBytes; ++i)
        (i < kChipBytes ? pcbChip_[i] : probeChip_[i - kChipBytes]) = bytes[i];
}

// Written to a temporary file and renamed, so that a failure never leaves half a file.
void Simulator::SaveChips() const {
    // With no file named, writes stay in memory only.
    if (settings_.chipsFile.empty()) return;
    const std::string tmp = settings_.chipsFile + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(pcbChip_.data()), kChipBytes);
        out.write(reinterpret_cast<const char*>(probeChip_.data()), kChipBytes);
        // On a write error the old file stays, and the temporary file is left where it is.
        if (!out.flush()) {
            std::fprintf(stderr, "probesim: cannot write %s\n", tmp.c_str());
            return;
        }
    }
    // A failed rename is only reported; the chip contents in memory are kept either way.
    if (std::rename(tmp.c_str(), settings_.chipsFile.c_str()) != 0)
        std::fprintf(stderr, "probesim: cannot replace %s\n", settings_.chipsFile.c_str());
}

// ---------------------------------------------------------------------------
// Driver entry points

int Simulator::ListedCount() const { return std::max(0, settings_.deviceCount - (plugged_ ? 0 : 1)); }

FT_STATUS Simulator::CheckHandle(FT_HANDLE h) const {
    // FT_OK for a handle ValidHandle accepts; FT_IO_ERROR for a handle of an unplugged board not
    // yet closed; FT_INVALID_HANDLE for anything else, null included.
    if (ValidHandle(h)) return FT_OK;
    if (h != nullptr && std::find(deadHandles_.begin(), deadHandles_.end(), h) != deadHandles_.end())
        return FT_IO_ERROR;
    return FT_INVALID_HANDLE;
}

// The board leaves the bus: its open handle is dead from now on (the driver
// answers FT_IO_ERROR until the host closes it), what was under way is lost
// and the device is no longer listed.
void Simulator::Unplug() {
    // A second unplug does nothing.
    if (!plugged_) return;
    plugged_ = settings_.plugged = false;
    // The countdown is cleared so it cannot unplug the board again after a replug.
    settings_.unplugAfterFrames = 0;
    if (openHandle_ != nullptr) deadHandles_.push_back(openHandle_);
    openHandle_ = nullptr;
    ClearLink();
    changed_.notify_all();
}

// Plugged in again: a board at power-on, listed again, to be opened afresh.
// The identity chips keep what they hold.
void Simulator::Replug() {
    // Does nothing if already plugged; handles of the earlier session stay dead until closed.
    if (plugged_) return;
    plugged_ = settings_.plugged = true;
    board_ = BoardState{};
    ClearLink();
    analog_.Reset();
    garbageDone_ = false;
}

FT_STATUS Simulator::Open(int deviceNumber, FT_HANDLE* handle) {
    if (handle == nullptr) return FT_INVALID_PARAMETER;
    // An unplugged board is not found even for an index below device.count.
    if (deviceNumber < 0 || deviceNumber >= ListedCount() || !plugged_) return FT_DEVICE_NOT_FOUND;
    // Only the first device is the simulated interface; an open one cannot be opened again.
    if (deviceNumber != 0 || openHandle_ != nullptr) return FT_DEVICE_NOT_OPENED;
    ++handleGeneration_;
    // Handle = base + (generation mod 65536) × 16: generation 1 gives base + 0x10, generation 2
    // base + 0x20. Consecutive opens therefore get different values; after 65536 opens the values
    // repeat.
    openHandle_ = reinterpret_cast<FT_HANDLE>(static_cast<uintptr_t>(0x7E5A0000u + (handleGeneration_ & 0xFFFFu) * 16u));
    // Each open starts with an empty link.
    ClearLink();
    *handle = openHandle_;
    return FT_OK;
}

FT_STATUS Simulator::Close(FT_HANDLE handle) {
    const FT_STATUS st = CheckHandle(handle);
    if (st == FT_IO_ERROR) {  // the handle of an unplugged board is freed
        std::erase(deadHandles_, handle);
        return FT_OK;
    }
    if (st != FT_OK) return st;
    // Closing drops everything in transit and wakes a waiting read, which then gets
    // FT_INVALID_HANDLE.
    openHandle_ = nullptr;
    ClearLink();
    changed_.notify_all();
    return FT_OK;
}

FT_STATUS Simulator::Write(FT_HANDLE handle, const void* buffer, DWORD n, DWORD* written) {
    // written is set to 0 first so that it is 0 on every failure path.
    if (written != nullptr) *written = 0;
    if (const FT_STATUS st = CheckHandle(handle); st != FT_OK) return st;
    if (buffer == nullptr && n > 0) return FT_INVALID_PARAMETER;
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    // Every accepted write is logged as one frame, a zero-length one included, for probesim_frame.
    frames_.emplace_back(bytes, bytes + n);
    // A late byte, and whatever the firmware sent after it, comes now: before
    // the reply to this frame.
    for (Segment& seg : queue_) seg.held = false;
    Receive(bytes, n);
    if (written != nullptr) *written = n;
    // The write completes and returns FT_OK before the board goes: with a count of 3, the third
    // write is executed, then Unplug throws its replies away.
    if (settings_.unplugAfterFrames > 0 && --settings_.unplugAfterFrames == 0) Unplug();
    changed_.notify_all();
    return FT_OK;
}

// A read returns when it has its bytes or when its time-out (FT_SetTimeouts)
// has passed, with what there is and FT_OK, as the driver does. Paced, it
// waits for real; unpaced, the time it would have waited is only counted.
FT_STATUS Simulator::Read(FT_HANDLE handle, void* buffer, DWORD n, DWORD* got, std::unique_lock<std::mutex>& lock) {
    if (got != nullptr) *got = 0;
    if (const FT_STATUS st = CheckHandle(handle); st != FT_OK) return st;
    // The read fault is checked after the handle, so a stale handle still reports FT_IO_ERROR or
    // FT_INVALID_HANDLE first.
    if (settings_.readFails) return FT_IO_ERROR;
    if (buffer == nullptr && n > 0) return FT_INVALID_PARAMETER;
    auto* dst = static_cast<uint8_t*>(buffer);
    size_t want = n;
    // A sample-block read hit by the short-block fault stops early this once:
    // the rest does not come within its time-out.
    if (settings_.shortBlock > 0 && !queue_.empty() && queue_.front().stream) {
        want = std::min<size_t>(want, settings_.shortBlock);
        settings_.shortBlock = 0;
    }
    size_t done = Deliver(dst, want);
    FT_STATUS status = FT_OK;
    // When want was cut by the short-block fault, done can reach want but never n, so a paced read
    // waits until its deadline, as a real short block would.
    if (done < n) {
        if (settings_.realtime) {
            const auto deadline = Clock::now() + std::chrono::milliseconds(readTimeoutMs_);
            while (Clock::now() < deadline) {
                auto wake = deadline;
                // Paced sample data: wake when the bytes still missing are made.
                if (done < want && stream_ && !queue_.empty() && queue_.front().stream) {
                    const Stream& s = *stream_;
                    const uint64_t needBytes = s.consumed + (want - done);
                    // Frames needed include the ADC delay, at 40 µs per frame as StreamAvailable
                    // counts. Example: 0 consumed, 1024 bytes missing, 4 bytes per frame and a
                    // delay of 2 give 256 + 2 = 258 frames, waking at start + 10320 µs.
                    const uint64_t needFrames = (needBytes + s.frameBytes - 1) / s.frameBytes + board_.adcDelay;
                    wake = std::min(wake, s.start + std::chrono::microseconds(needFrames * 40));
                }
                // wait_until gives up the lock while waiting, so writes, purges, closes and
                // setting changes can run and wake the read early.
                changed_.wait_until(lock, wake);
                // The handle can be closed or the board unplugged during the wait, and the read
                // fault can be turned on; any of these ends the read with its status.
                if (status = CheckHandle(handle); status == FT_OK && settings_.readFails) status = FT_IO_ERROR;
                if (status != FT_OK) break;
                done += Deliver(dst + done, want - done);
                if (done == n) break;
            }
        }
        // Counted in both modes when the read came back short without an error; when paced, the
        // time has really passed.
        if (done < n && status == FT_OK) settings_.readWaitMs += readTimeoutMs_;
    }
    if (got != nullptr) *got = static_cast<DWORD>(done);
    return status;
}

FT_STATUS Simulator::ResetDevice(FT_HANDLE handle) {
    if (const FT_STATUS st = CheckHandle(handle); st != FT_OK) return st;
    // Link data is dropped; board_ state, settings and chips stay.
    ClearLink();
    changed_.notify_all();
    return FT_OK;
}

FT_STATUS Simulator::Purge(FT_HANDLE handle, ULONG mask) {
    if (const FT_STATUS st = CheckHandle(handle); st != FT_OK) return st;
    // An RX purge drops replies and sample data; a TX purge drops a command still partly received.
    if (mask & FT_PURGE_RX) {
        queue_.clear();
        stream_.reset();
    }
    if (mask & FT_PURGE_TX) rx_.clear();
    changed_.notify_all();
    return FT_OK;
}

FT_STATUS Simulator::SetTimeouts(FT_HANDLE handle, ULONG readMs, ULONG writeMs) {
    if (const FT_STATUS st = CheckHandle(handle); st != FT_OK) return st;
    readTimeoutMs_ = readMs;
    writeTimeoutMs_ = writeMs;
    return FT_OK;
}

FT_STATUS Simulator::ListDevices(PVOID arg1, PVOID arg2, DWORD flags) {
    // The list fault fails every form of the call.
    if (settings_.listFails) return FT_OTHER_ERROR;
    // Number-only: arg1 points to a DWORD that receives the listed count, one less than
    // device.count while unplugged.
    if (flags & FT_LIST_NUMBER_ONLY) {
        if (arg1 == nullptr) return FT_INVALID_PARAMETER;
        *static_cast<DWORD*>(arg1) = static_cast<DWORD>(ListedCount());
        return FT_OK;
    }
    if (flags & FT_LIST_BY_INDEX) {
        // By index: arg1 carries the index itself, not a pointer, and arg2 is a text buffer of at
        // least 64 bytes.
        const auto index = static_cast<DWORD>(reinterpret_cast<uintptr_t>(arg1));
        auto* text = static_cast<char*>(arg2);
        if (text == nullptr) return FT_INVALID_PARAMETER;
        if (index >= static_cast<DWORD>(ListedCount())) return FT_DEVICE_NOT_FOUND;
        // Index 0 gets the plain text and other indices get their number appended: with serial
        // TV000001, index 2 lists TV0000012.
        const std::string suffix = index == 0 ? std::string() : std::to_string(index);
        if (flags & FT_OPEN_BY_DESCRIPTION) {
            CopyText(text, settings_.deviceDescription + suffix);
        } else if (flags & FT_OPEN_BY_SERIAL_NUMBER) {
            CopyText(text, settings_.deviceSerial + suffix);
        } else {
            return FT_INVALID_PARAMETER;
        }
        return FT_OK;
    }
    return FT_INVALID_PARAMETER;
}

FT_STATUS Simulator::EeRead(FT_HANDLE handle, PFT_PROGRAM_DATA data) {
    // Fills the caller's program data from the settings, with every other field fixed; the text
    // fields go through CopyText, so each needs 64 bytes.
    if (const FT_STATUS st = CheckHandle(handle); st != FT_OK) return st;
    if (settings_.eepromReadFails) return FT_EEPROM_READ_FAILED;
    if (data == nullptr) return FT_INVALID_PARAMETER;
    data->VendorId = 0x0403;
    data->ProductId = settings_.productId;
    CopyText(data->Manufacturer, "FTDI");
    CopyText(data->ManufacturerId, "FT");
    CopyText(data->Description, settings_.deviceDescription);
    CopyText(data->SerialNumber, settings_.deviceSerial);
    data->MaxPower = 100;
    data->PnP = 1;
    data->SelfPowered = 0;
    data->RemoteWakeup = 1;
    data->Rev4 = 1;
    data->IsoIn = 0;
    data->IsoOut = 0;
    data->PullDownEnable = 0;
    data->SerNumEnable = 1;
    data->USBVersionEnable = 0;
    data->USBVersion = 0x0110;
    return FT_OK;
}

// ---------------------------------------------------------------------------
// Reply queue

size_t Simulator::Deliver(uint8_t* dst, size_t want) {
    // Takes bytes from the queue front in order until want is met. A reply segment is copied and
    // popped once fully read; a stream segment makes samples through StreamCopy. It stops at a
    // held segment or when paced samples are not made yet, and returns the count copied, possibly
    // 0.
    size_t done = 0;
    while (done < want && !queue_.empty()) {
        Segment& seg = queue_.front();
        if (seg.held) break;  // a late byte: nothing behind it comes before it
        if (!seg.stream) {
            const size_t n = std::min(want - done, seg.bytes.size() - seg.pos);
            std::memcpy(dst + done, seg.bytes.data() + seg.pos, n);
            seg.pos += n;
            done += n;
            if (seg.pos == seg.bytes.size()) queue_.pop_front();
            continue;
        }
        // A stream marker with no stream or nothing left is removed, so any reply behind it can be
        // read.
        if (!stream_ || stream_->consumed >= stream_->TotalBytes()) {
            queue_.pop_front();
            stream_.reset();
            continue;
        }
        const uint64_t avail = StreamAvailable();
        if (avail == 0) break;  // paced: not made yet
        done += StreamCopy(dst + done, static_cast<size_t>(std::min<uint64_t>(avail, want - done)));
        if (stream_->consumed >= stream_->TotalBytes()) {
            queue_.pop_front();
            stream_.reset();
        }
    }
    return done;
}

uint64_t Simulator::StreamAvailable() const {
    // Unpaced, every remaining byte is ready. Paced, frames made = elapsed µs / 40 minus the ADC
    // delay: 1000 µs gives 25 steps, a delay of 5 leaves 20 frames, 80 bytes at 4 bytes each, less
    // what is already consumed.
    const Stream& s = *stream_;
    uint64_t total = s.TotalBytes();
    if (settings_.realtime) {
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - s.start).count();
        const uint64_t steps = static_cast<uint64_t>(std::max<int64_t>(0, us / 40));
        const uint64_t made = steps > board_.adcDelay ? steps - board_.adcDelay : 0;
        total = std::min(total, made * s.frameBytes);
    }
    return total > s.consumed ? total - s.consumed : 0;
}

size_t Simulator::StreamCopy(uint8_t* dst, size_t n) {
    // Pending analog changes take effect before any further samples are made.
    if (analogDirty_) ConfigureAnalog();
    Stream& s = *stream_;
    analog_.Prepare(board_);
    size_t done = 0;
    while (done < n) {
        // One frame is built at a time into s.buf, so a read may stop inside a frame and the next
        // read goes on from bufPos.
        if (s.bufPos == s.bufLen) {
            int16_t v[2] = {0, 0};
            analog_.Frame(board_, s.next++, s.mask, v);
            s.bufLen = 0;
            for (unsigned ch = 0; ch < 2; ++ch) {
                if (!((s.mask >> ch) & 1)) continue;
                // Each enabled channel gives two bytes, channel 1 before channel 2: -2 becomes
                // 0xFFFE, sent as FF FE.
                const auto u = static_cast<uint16_t>(v[ch]);
                s.buf[s.bufLen++] = static_cast<uint8_t>(u >> 8);  // high byte first
                s.buf[s.bufLen++] = static_cast<uint8_t>(u & 0xFF);
            }
            s.bufPos = 0;
        }
        const size_t k = std::min<size_t>(n - done, s.bufLen - s.bufPos);
        std::memcpy(dst + done, s.buf.data() + s.bufPos, k);
        s.bufPos += static_cast<unsigned>(k);
        done += k;
    }
    s.consumed += done;
    return done;
}

// ---------------------------------------------------------------------------
// Firmware

void Simulator::Receive(const uint8_t* data, size_t n) {
    // One write may carry several commands, and one command may span writes: every complete
    // command is executed and an incomplete tail waits in rx_ for more bytes.
    rx_.insert(rx_.end(), data, data + n);
    while (!rx_.empty()) {
        const int args = ArgumentBytes(rx_);
        // -1 means a chip page write whose length byte has not arrived.
        if (args < 0 || rx_.size() < static_cast<size_t>(args) + 1) break;  // waits for the rest
        const size_t len = static_cast<size_t>(args) + 1;
        Execute(rx_.data(), len);
        // Erased only after Execute, which reads straight from rx_.
        rx_.erase(rx_.begin(), rx_.begin() + static_cast<std::ptrdiff_t>(len));
    }
}

void Simulator::Execute(const uint8_t* f, size_t n) {
    const uint8_t cmd = f[0];
    const uint8_t arg = n > 1 ? f[1] : 0;
    switch (cmd) {
        case 0x00: SignOn(); break;
        case 0x01: RomId(true); break;
        case 0x02: RomId(false); break;
        case 0x03: case 0x04:
            board_.relays[cmd - 0x03u] = arg;
            Acknowledge();
            break;
        case 0x05: case 0x06: {
            const size_t a = cmd - 0x05u;
            const bool on = arg != 0;
            // The amplifier is powered on only when it goes from off to on; a repeated on does not
            // restart it.
            if (on && !board_.ampPower[a]) analog_.PowerOn(static_cast<int>(a));
            board_.ampPower[a] = on;
            Acknowledge();
            break;
        }
        case 0x07: {  // one 256-byte part of a page, no acknowledge
            auto& page = board_.pages[board_.page];
            for (size_t i = 0; i < 256; ++i) page[(board_.writePos + i) % kDacPageBytes] = f[1 + i];
            board_.writePos = static_cast<uint32_t>((board_.writePos + 256) % kDacPageBytes);
            break;
        }
        case 0x08:
            // Low three bits select the page, the next three the bank: 0x1A selects page 2, bank
            // 3.
            board_.page = arg & 7;
            board_.bank = (arg >> 3) & 7;
            board_.writePos = 0;
            Acknowledge();
            break;
        case 0x09: case 0x0A: case 0x0B: case 0x0C:
            board_.atten[cmd - 0x09u] = arg;
            Acknowledge();
            break;
        case 0x0D: case 0x0E:
            board_.dacActive[cmd - 0x0Du] = arg != 0;
            Acknowledge();
            break;
        case 0x0F: board_.adcActive = arg != 0; Acknowledge(); break;
        case 0x10: board_.dacLength = arg; Acknowledge(); break;
        case 0x11: board_.dacSweeps = arg; Acknowledge(); break;
        case 0x12: board_.dacEnables = arg; Acknowledge(); break;
        case 0x13: board_.mux = arg; Acknowledge(); break;
        case 0x14: Go(); break;
        case 0x15:
            DropStream();
            Acknowledge();
            break;
        case 0x16:  // low power: amplifiers off, DACs idle
            board_.ampPower = {false, false};
            board_.dacActive = {false, false};
            Acknowledge();
            break;
        case 0x17: board_.rate25k = true; Acknowledge(); break;
        case 0x19: {
            // Always exactly five characters, cut or padded with spaces: "1.004" stays and "2.1"
            // becomes "2.1  ". It goes through TextReply, so the short-reply fault applies.
            std::string v = settings_.firmwareVersion.substr(0, 5);
            v.resize(5, ' ');
            TextReply(v);
            break;
        }
        case 0x1A: board_.adcLength = arg; Acknowledge(); break;
        case 0x1B: board_.adcSweeps = arg; Acknowledge(); break;
        case 0x1C: board_.adcDelay = arg; Acknowledge(); break;
        case 0x1D:
            // The filter is on when the argument is 0; switching it on settles the analog path at
            // once.
            board_.adcHpfOn = arg == 0;
            if (board_.adcHpfOn) analog_.HighPassSettle(board_);
            Acknowledge();
            break;
        case 0x21: board_.adcChannels = arg; Acknowledge(); break;
        case 0x23: case 0x25:
            // Address is f[1] + 256 × f[2], count is f[3], and 0x23 selects the probe chip: {0x23,
            // 0x10, 0x00, 8} reads 8 probe-chip bytes from address 16.
            ChipRead(cmd == 0x23, static_cast<uint32_t>(f[1] | (f[2] << 8)), f[3]);
            break;
        case 0x24: case 0x26:
            ChipWrite(cmd == 0x24, static_cast<uint32_t>(f[1] | (f[2] << 8)), f[3], f + 4);
            break;
        case 0x27: board_.normalInputs = true; Acknowledge(); break;
        default:  // 0x63 after a programming-mode sign-on, and unknown bytes: no answer
            break;
    }
}

void Simulator::SignOn() {
    // Sign-on replies are always 7 bytes and go through Reply, not TextReply, so the short-reply
    // fault leaves them whole.
    static const uint8_t kGarbage[7] = {0x13, 0x8F, 'x', 0x00, 0xFE, 'Q', 0x07};
    auto text = [](const char* s, size_t n) { return std::vector<uint8_t>(s, s + n); };
    switch (settings_.signOn) {
        case SignOnMode::Normal: Reply(text("USBPIC ", 7)); break;
        case SignOnMode::LowerNul: Reply(text("usbpic\0", 7)); break;
        case SignOnMode::ProgPic: Reply(text("PROGPIC", 7)); break;
        case SignOnMode::Other: Reply(text("XYZPIC ", 7)); break;
        case SignOnMode::Silent: break;
        case SignOnMode::GarbageFirst:
            // The garbage comes once, on the first sign-on after a reset, a replug or a change of
            // signon.mode; later sign-ons get the normal text.
            if (garbageDone_) {
                Reply(text("USBPIC ", 7));
            } else {
                garbageDone_ = true;
                Reply(std::vector<uint8_t>(kGarbage, kGarbage + 7));
            }
            break;
    }
}

void Simulator::TextReply(std::string text) {
    // The short-reply fault drops the last two bytes, so "CRCerr" becomes "CRCe"; a text under two
    // bytes becomes empty, and Reply then sends nothing.
    if (settings_.shortReply) text.resize(text.size() >= 2 ? text.size() - 2 : 0);
    Reply(std::vector<uint8_t>(text.begin(), text.end()));
}

// Every reply goes through here: the late-byte fault holds back its last
// byte, and so everything the firmware sends after it, until the host's next
// write.
void Simulator::Reply(std::vector<uint8_t> body) {
    // An empty body queues nothing, which is how a missing acknowledge is sent.
    if (body.empty()) return;
    if (settings_.lateByte) {
        // The fault hits one reply only. For a one-byte body only the held segment is queued; it
        // blocks Deliver until the next Write clears it.
        settings_.lateByte = false;
        const uint8_t last = body.back();
        body.pop_back();
        if (!body.empty()) queue_.push_back({std::move(body), 0, false, false});
        queue_.push_back({{last}, 0, false, true});
        return;
    }
    queue_.push_back({std::move(body), 0, false, false});
}

void Simulator::AppendAck(std::vector<uint8_t>& body) {
    // ackCount 0 keeps the fault on. Otherwise it hits that many acknowledges: Wrong with a count
    // of 2 sends 0x55 twice, then 0xAA, since the local copy still holds the fault on the call
    // that turns it off.
    const AckFault fault = settings_.ackFault;
    if (fault != AckFault::Ok && settings_.ackCount > 0 && --settings_.ackCount == 0)
        settings_.ackFault = AckFault::Ok;  // that was the last one the fault hits
    if (fault == AckFault::Missing) return;
    body.push_back(fault == AckFault::Wrong ? kWrongAck : kAck);
}

void Simulator::Acknowledge() {
    std::vector<uint8_t> body;
    AppendAck(body);
    Reply(std::move(body));
}

void Simulator::RomId(bool probe) {
    // With no probe plugged, the probe reads NoChip whatever probe.chip says.
    const ChipState state = probe ? (settings_.probePlugged ? settings_.probeChip : ChipState::NoChip)
                                  : settings_.pcbChip;
    switch (state) {
        case ChipState::NoChip: TextReply("NoChip"); break;
        case ChipState::CrcErr: TextReply("CRCerr"); break;
        case ChipState::Ok: {
            const auto& id = probe ? settings_.probeRomId : settings_.pcbRomId;
            // The six ID bytes are sent raw, in wire order.
            TextReply(std::string(id.begin(), id.end()));
            break;
        }
    }
}

void Simulator::ChipRead(bool probe, uint32_t address, uint8_t count) {
    const bool present = probe ? settings_.probePlugged : settings_.pcbChip != ChipState::NoChip;
    const auto& chip = probe ? probeChip_ : pcbChip_;
    // At most 32 bytes; addresses past 127 and an absent chip read 0xFF, and the acknowledge
    // follows the data. A count of 0 answers with the acknowledge alone. A board chip set to
    // crcerr still reads its bytes.
    const size_t m = std::min<size_t>(count, kChipPage);
    std::vector<uint8_t> body;
    for (size_t i = 0; i < m; ++i) {
        const size_t a = address + i;
        body.push_back(present && a < kChipBytes ? chip[a] : 0xFF);  // an absent chip reads as an idle bus
    }
    AppendAck(body);
    Reply(std::move(body));
}

void Simulator::ChipWrite(bool probe, uint32_t address, uint8_t count, const uint8_t* data) {
    const bool present = probe ? settings_.probePlugged : settings_.pcbChip != ChipState::NoChip;
    auto& chip = probe ? probeChip_ : pcbChip_;
    // Receive has waited for all count data bytes, but only the first 32 are used, and addresses
    // past 127 are dropped.
    const size_t m = std::min<size_t>(count, kChipPage);
    if (present) {
        for (size_t i = 0; i < m; ++i)
            if (address + i < kChipBytes) chip[address + i] = data[i];
        // The chips file is rewritten after every write to a present chip; for an absent chip the
        // write is acknowledged and nothing is stored.
        SaveChips();
    }
    Acknowledge();
}

void Simulator::Go() {
    // A new Go replaces any sample block still being read. The acknowledge is queued ahead of the
    // stream marker, so the host reads it first.
    DropStream();
    Acknowledge();
    const unsigned mask = board_.adcChannels & 3u;
    const uint64_t points = static_cast<uint64_t>(board_.adcLength) * 64;
    // An inactive ADC, no channel, zero length or zero sweeps gives the acknowledge alone.
    if (!board_.adcActive || mask == 0 || points == 0 || board_.adcSweeps == 0) return;
    if (analogDirty_) ConfigureAnalog();
    Stream s;
    s.mask = mask;
    s.frameBytes = 2u * static_cast<unsigned>(std::popcount(mask));
    // Example: adcLength 16, 2 sweeps and both channels give 1024 points, 2048 frames of 4 bytes,
    // 8192 bytes in all.
    s.frames = points * board_.adcSweeps;
    s.start = Clock::now();
    stream_ = s;
    analog_.StartSweep();
    // The marker carries no bytes; its data comes from stream_ as Deliver reaches it.
    queue_.push_back({{}, 0, true});
}

void Simulator::DropStream() {
    // Only stream markers are removed; replies still in the queue are kept.
    std::erase_if(queue_, [](const Segment& s) { return s.stream; });
    stream_.reset();
}

}  // namespace probesim
