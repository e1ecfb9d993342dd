// The firmware and the bridge of the simulated probe interface, driven through
// the FT_* entry points as the program drives them.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "probesim/tests/SimHost.h"

using namespace simtest;

namespace {

Bytes Text(const char* s, size_t n) { return Bytes(s, s + n); }

class ProtocolTest : public ::testing::Test {
protected:
    void SetUp() override { h.Restart(); }
    void TearDown() override {
        unsetenv("PROBESIM_CONFIG");
        std::error_code ec;
        std::filesystem::remove_all(Dir(), ec);
    }

    static std::filesystem::path Dir() {
        return std::filesystem::temp_directory_path() / ("probesim_tests_" + std::to_string(getpid()));
    }
    // A scratch file name in the test's own folder.
    static std::string TempPath(const std::string& name) {
        std::filesystem::create_directories(Dir());
        return (Dir() / name).string();
    }

    Host h;
};

TEST_F(ProtocolTest, SignOnModes) {
    const Bytes usbpic = Text("USBPIC ", 7);
    const struct {
        const char* mode;
        Bytes first, second;
    } cases[] = {
        {"normal", usbpic, usbpic},
        {"lower_nul", Text("usbpic\0", 7), Text("usbpic\0", 7)},
        {"progpic", Text("PROGPIC", 7), Text("PROGPIC", 7)},
        {"garbage_first", {0x13, 0x8F, 'x', 0x00, 0xFE, 'Q', 0x07}, usbpic},
        {"silent", {}, {}},
        {"other", Text("XYZPIC ", 7), Text("XYZPIC ", 7)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        h.Restart();
        h.sim.Set("signon.mode", c.mode);
        h.Write({kSignOn});
        EXPECT_EQ(h.Read(7), c.first);
        h.Write({kSignOn});
        EXPECT_EQ(h.Read(7), c.second);
        h.Write({0x63});  // the programming-mode answer of the host gets no reply
        EXPECT_EQ(h.sim.PendingReplyBytes(), 0u);
    }
    // Garbage comes once per setting of the mode.
    h.sim.Set("signon.mode", "garbage_first");
    h.Write({kSignOn});
    EXPECT_NE(h.Read(7), usbpic);
}

TEST_F(ProtocolTest, TextReplies) {
    const struct {
        const char* key;
        const char* value;
        uint8_t cmd;
        size_t n;
        Bytes reply;
    } cases[] = {
        {"firmware.version", "1.004", kVersion, 5, Text("1.004", 5)},
        {"firmware.version", "x.yz?", kVersion, 5, Text("x.yz?", 5)},
        {"firmware.version", "1.0035", kVersion, 5, Text("1.003", 5)},
        {"firmware.version", "2", kVersion, 5, Text("2    ", 5)},
        {"pcb.rom_id", "A60504030201", kPcbId, 6, {0x01, 0x02, 0x03, 0x04, 0x05, 0xA6}},
        {"pcb.chip", "nochip", kPcbId, 6, Text("NoChip", 6)},
        {"pcb.chip", "crcerr", kPcbId, 6, Text("CRCerr", 6)},
        {"probe.plugged", "0", kProbeId, 6, Text("NoChip", 6)},
        {"probe.plugged", "1", kProbeId, 6, {0xDE, 0xBC, 0x0A, 0x00, 0x00, 0x12}},
        {"probe.rom_id", "0c000012345f", kProbeId, 6, {0x5F, 0x34, 0x12, 0x00, 0x00, 0x0C}},
        {"probe.chip", "crcerr", kProbeId, 6, Text("CRCerr", 6)},
        {"fault.short_reply", "1", kProbeId, 6, Text("CRCe", 4)},
        {"fault.short_reply", "1", kVersion, 5, Text("2  ", 3)},
    };
    for (const auto& c : cases) {  // settings accumulate down the table
        SCOPED_TRACE(std::string(c.key) + " = " + c.value);
        h.sim.Set(c.key, c.value);
        h.Write({c.cmd});
        EXPECT_EQ(h.Read(c.n + 4), c.reply);  // a longer read shows nothing follows
    }
    EXPECT_EQ(h.sim.Get("probe.rom_id"), "0C000012345F");
}

// Replies wait in one queue in order: an acknowledge stands behind data not yet read.
TEST_F(ProtocolTest, AcknowledgeQueuesBehindUnreadData) {
    h.Write({kReadPcb, 0, 0, 32});
    h.Write({kRelays1, 1});
    h.Write({kVersion});
    EXPECT_EQ(h.sim.PendingReplyBytes(), 32u + 1 + 1 + 5);
    Bytes expected(32, 0xFF);
    expected.push_back(0xAA);
    expected.push_back(0xAA);
    for (char c : std::string("1.004")) expected.push_back(static_cast<uint8_t>(c));
    EXPECT_EQ(h.Read(2), Bytes({0xFF, 0xFF}));  // short reads take what is asked
    EXPECT_EQ(h.Read(100), Bytes(expected.begin() + 2, expected.end()));
    EXPECT_EQ(h.Read(1), Bytes{});  // nothing left: FT_OK with 0 bytes

    // Behind sample data too: the acknowledge of a command sent during a sweep
    // comes after the samples that were not read.
    h.Cmd(kAdcChanEnables, 3);
    h.Cmd(kAdcDataLength, 2);  // 128 points
    h.Cmd(kAdcSweepNum, 3);
    ASSERT_TRUE(h.Cmd(kGo));
    h.Write({kAtten1, 40});
    const Bytes rest = h.Read(4096);
    ASSERT_EQ(rest.size(), 3u * 128 * 2 * 2 + 1);  // sweeps x points x channels x 2, then the acknowledge
    EXPECT_EQ(rest.back(), 0xAA);
    EXPECT_EQ(h.sim.PendingReplyBytes(), 0u);

    h.Write({kReadPcb, 0, 0, 4});
    FT_STATUS st = FT_OK;
    ASSERT_EQ(h.purge_(h.handle, FT_PURGE_RX), FT_OK);
    EXPECT_EQ(h.Read(10, &st), Bytes{});
    EXPECT_EQ(st, FT_OK);
}

TEST_F(ProtocolTest, SweepLengthAndStop) {
    const struct {
        int channels, length, sweeps;
        size_t bytes;
    } cases[] = {
        {1, 512, 1, 1024}, {3, 512, 2, 4096}, {2, 64, 5, 640}, {3, 2048, 2, 16384}, {0, 512, 2, 0}, {3, 0, 2, 0}, {3, 512, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << " " << c.length << " " << c.sweeps);
        h.Cmd(kAdcChanEnables, c.channels);
        h.Cmd(kAdcDataLength, c.length / 64);
        h.Cmd(kAdcSweepNum, c.sweeps);
        ASSERT_TRUE(h.Cmd(kGo));
        EXPECT_EQ(h.Read(1 << 16).size(), c.bytes);
        EXPECT_TRUE(h.Cmd(kStop));
    }
    // Stop drops what was not read; the acknowledge is all that follows.
    h.Cmd(kAdcSweepNum, 100);
    ASSERT_TRUE(h.Cmd(kGo));
    EXPECT_EQ(h.Read(100).size(), 100u);
    h.Write({kStop});
    EXPECT_EQ(h.Read(1 << 16), Bytes{0xAA});
    // An inactive ADC sends nothing.
    h.Cmd(kAdcActive, 0);
    ASSERT_TRUE(h.Cmd(kGo));
    EXPECT_EQ(h.Read(1024).size(), 0u);
}

// Chip pages at address low, address high, count, data; the file keeps them across runs.
TEST_F(ProtocolTest, IdentityChipsPersistThroughTheChipFile) {
    const std::string file = TempPath("chips.bin");
    std::filesystem::remove(file);
    const std::string config = TempPath("chips.cfg");
    std::ofstream(config) << "# chips of the bench board\nchips.file = \"" << file << "\"\nprobe.plugged = 1\n";
    setenv("PROBESIM_CONFIG", config.c_str(), 1);
    h.Restart();

    h.Write({kReadPcb, 96, 0, 32});
    EXPECT_EQ(h.Read(64), [] { Bytes b(32, 0xFF); b.push_back(0xAA); return b; }()) << "blank chip";
    Bytes page(32);
    for (size_t i = 0; i < 32; ++i) page[i] = static_cast<uint8_t>(0x40 + i);
    Bytes frame{kWritePcb, 32, 0, 32};
    frame.insert(frame.end(), page.begin(), page.end());
    h.Write(frame);
    EXPECT_EQ(h.Read(2), Bytes{0xAA});
    frame[0] = kWriteProbe;
    frame[1] = 120;  // runs past the end of the chip: the rest is dropped
    h.Write(frame);
    EXPECT_EQ(h.Read(2), Bytes{0xAA});

    h.Restart();  // a new run: the chips come from the file
    h.Write({kReadPcb, 32, 0, 32});
    Bytes back = h.Read(33);
    EXPECT_EQ(Bytes(back.begin(), back.end() - 1), page);
    h.Write({kReadProbe, 120, 0, 10});
    back = h.Read(11);
    EXPECT_EQ(Bytes(back.begin(), back.begin() + 8), Bytes(page.begin(), page.begin() + 8));
    EXPECT_EQ(Bytes(back.begin() + 8, back.end()), Bytes({0xFF, 0xFF, 0xAA}));

    std::ifstream in(file, std::ios::binary);
    const Bytes stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(stored.size(), 256u);  // board chip first, then the probe's
    EXPECT_EQ(Bytes(stored.begin() + 32, stored.begin() + 64), page);
    EXPECT_EQ(stored[128 + 120], 0x40);

    // An unplugged probe reads as an idle bus and takes no writes.
    h.sim.Set("probe.plugged", "0");
    frame[1] = 0;
    h.Write(frame);
    EXPECT_EQ(h.Read(2), Bytes{0xAA});
    h.Write({kReadProbe, 0, 0, 2});
    EXPECT_EQ(h.Read(3), Bytes({0xFF, 0xFF, 0xAA}));
    h.sim.Set("probe.plugged", "1");
    h.Write({kReadProbe, 0, 0, 1});
    EXPECT_EQ(h.Read(2), Bytes({0xFF, 0xAA}));
}

TEST_F(ProtocolTest, ShortBlockDeliversLessOnceAndTheRestFollows) {
    h.Cmd(kAdcChanEnables, 1);
    h.Cmd(kAdcSweepNum, 4);
    h.sim.Set("fault.short_block", "1000");
    ASSERT_TRUE(h.Cmd(kGo));  // the acknowledge is no sample block
    EXPECT_EQ(h.Read(1024).size(), 1000u);
    EXPECT_EQ(h.sim.Get("fault.short_block"), "0");
    EXPECT_EQ(h.Read(1024).size(), 1024u);
    EXPECT_EQ(h.Read(4096).size(), 4u * 1024 - 2024);
}

TEST_F(ProtocolTest, AcknowledgeFaults) {
    const struct {
        const char* fault;
        const char* count;
        Bytes first, second, third;
    } cases[] = {
        {"missing", "2", {}, {}, {0xAA}},
        {"wrong", "1", {0x55}, {0xAA}, {0xAA}},
        {"wrong", "0", {0x55}, {0x55}, {0x55}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fault) + " x " + c.count);
        h.Restart();
        h.sim.Set("fault.ack", c.fault);
        h.sim.Set("fault.ack_count", c.count);
        for (const Bytes* want : {&c.first, &c.second, &c.third}) {
            h.Write({kAdcMux, 1});
            EXPECT_EQ(h.Read(2), *want);
        }
    }
    EXPECT_EQ(h.sim.Get("fault.ack"), "wrong");
    h.Restart();
    h.sim.Set("fault.ack", "missing");
    h.sim.Set("fault.ack_count", "1");
    h.Write({kReadPcb, 0, 0, 2});  // the data still comes
    EXPECT_EQ(h.Read(4), Bytes({0xFF, 0xFF}));
    EXPECT_EQ(h.sim.Get("fault.ack"), "ok");
    EXPECT_TRUE(h.Cmd(kGo));
}

// The last byte of the next reply comes after the host's next write, before
// that write's reply; whatever the firmware sent after it waits behind it.
TEST_F(ProtocolTest, LateByteComesFirstInFirstOut) {
    h.sim.Set("fault.late_byte", "1");
    EXPECT_EQ(h.Text(kVersion, 5), "1.00");
    EXPECT_EQ(h.sim.Get("fault.late_byte"), "0");
    h.Write({kPcbId});
    EXPECT_EQ(h.Read(16), Bytes({'4', 0x01, 0x02, 0x03, 0x04, 0x05, 0xA6}));

    // Two replies to one write: the second stays behind the late byte of the first.
    h.sim.Set("fault.late_byte", "1");
    h.Write({kVersion, kPcbId});
    EXPECT_EQ(h.Read(16), Text("1.00", 4));
    EXPECT_EQ(h.sim.PendingReplyBytes(), 7u);
    h.Write({kUse25k});
    EXPECT_EQ(h.Read(16), Bytes({'4', 0x01, 0x02, 0x03, 0x04, 0x05, 0xA6, 0xAA}));

    // A late acknowledge of Go holds back the sample data too.
    h.Cmd(kAdcChanEnables, 1);
    h.Cmd(kAdcSweepNum, 1);
    h.sim.Set("fault.late_byte", "1");
    h.Write({kGo});
    EXPECT_EQ(h.Read(1025), Bytes{});
    h.Write({kAdcMux, 0});
    const Bytes rest = h.Read(4096);
    ASSERT_EQ(rest.size(), 1u + 1024 + 1);
    EXPECT_EQ(rest.front(), 0xAA);
    EXPECT_EQ(rest.back(), 0xAA);

    // A purge drops a late byte that has not come yet.
    h.sim.Set("fault.late_byte", "1");
    h.Write({kVersion});
    EXPECT_EQ(h.Read(5), Text("1.00", 4));
    ASSERT_EQ(h.purge_(h.handle, FT_PURGE_RX), FT_OK);
    EXPECT_EQ(h.Text(kVersion, 6), "1.004");
}

// An unplugged board takes its open handle with it: the driver answers
// FT_IO_ERROR on that handle until it is closed. Plugged in again, it is a
// board at power-on that must be opened afresh.
TEST_F(ProtocolTest, UnplugKillsTheHandleAndReplugPowersUp) {
    const struct {
        const char *unplugKey, *unplugValue, *replugKey, *replugValue;
    } cases[] = {
        {"fault.unplug_after_frames", "3", "fault.unplug_after_frames", "0"},
        {"device.plugged", "0", "device.plugged", "1"},
        {"fault.unplug_after_frames", "3", "device.plugged", "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.unplugKey) + " / " + c.replugKey);
        h.Restart();
        h.Cmd(kAdcChanEnables, 1);
        h.Cmd(kAdcSweepNum, 2);
        if (std::string(c.unplugKey) == "fault.unplug_after_frames") {
            h.sim.Set(c.unplugKey, c.unplugValue);
            EXPECT_TRUE(h.Cmd(kAmp1Power, 1));
            EXPECT_TRUE(h.Cmd(kUse25k));
            EXPECT_EQ(h.Write({kUse25k}), FT_OK);  // the third frame still gets there
            EXPECT_EQ(h.sim.FrameCount(), 5u);
        } else {
            h.Cmd(kAmp1Power, 1);
            h.Write({kVersion});  // lost with the board
            h.sim.Set(c.unplugKey, c.unplugValue);
        }
        EXPECT_EQ(h.sim.Get("device.plugged"), "0");

        FT_STATUS st = FT_OK;
        EXPECT_EQ(h.Read(1, &st), Bytes{});
        EXPECT_EQ(st, FT_IO_ERROR);
        EXPECT_EQ(h.Write({kUse25k}), FT_IO_ERROR);
        EXPECT_EQ(h.purge_(h.handle, FT_PURGE_RX), FT_IO_ERROR);
        EXPECT_EQ(h.timeouts_(h.handle, 500, 500), FT_IO_ERROR);
        EXPECT_EQ(h.reset_(h.handle), FT_IO_ERROR);
        DWORD count = 99;
        EXPECT_EQ(h.list_(&count, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
        EXPECT_EQ(count, 0u);
        FT_HANDLE fresh = nullptr;
        EXPECT_EQ(h.open_(0, &fresh), FT_DEVICE_NOT_FOUND);

        h.sim.Set(c.replugKey, c.replugValue);
        EXPECT_EQ(h.sim.Get("device.plugged"), "1");
        EXPECT_EQ(h.Write({kUse25k}), FT_IO_ERROR) << "the old handle stays dead";
        EXPECT_EQ(h.sim.OpenHandles(), 1);
        ASSERT_EQ(h.open_(0, &fresh), FT_OK);
        EXPECT_NE(fresh, h.handle);
        EXPECT_EQ(h.sim.OpenHandles(), 2);
        EXPECT_EQ(h.close_(h.handle), FT_OK);  // the dead handle is freed
        EXPECT_EQ(h.close_(h.handle), FT_INVALID_HANDLE);
        EXPECT_EQ(h.sim.OpenHandles(), 1);
        h.handle = fresh;
        EXPECT_EQ(h.sim.PendingReplyBytes(), 0u);
        EXPECT_EQ(h.Text(kSignOn, 7), "USBPIC ");

        // Power-on state: amplifiers off (ADC noise only), both channels, 255 sweeps.
        ASSERT_TRUE(h.Cmd(kGo));
        const Bytes all = h.Read(1 << 20);
        EXPECT_EQ(all.size(), 255u * 512 * 2 * 2);
        const Block b = Unpack(Bytes(all.begin() + 8 * 2048, all.begin() + 9 * 2048), true);
        double sq = 0;
        for (double v : b.ch1) sq += (v - 2) * (v - 2);
        EXPECT_LT(std::sqrt(sq / 512), 3.0);
        EXPECT_TRUE(h.Cmd(kStop));
    }

    // A setting of a count while the board is in plugs it back in too.
    h.sim.Set("device.plugged", "1");
    EXPECT_TRUE(h.Cmd(kUse25k));
    EXPECT_EQ(h.sim.Get("fault.unplug_after_frames"), "0");
}

TEST_F(ProtocolTest, FailingReadsKeepTheReplies) {
    FT_STATUS st = FT_OK;
    h.sim.Set("fault.read_fails", "1");
    h.Write({kVersion});
    EXPECT_EQ(h.Read(5, &st), Bytes{});
    EXPECT_EQ(st, FT_IO_ERROR);
    h.sim.Set("fault.read_fails", "0");
    EXPECT_EQ(h.Text(kVersion, 5), "1.004");  // the reply waited
}

// A read that finds too few bytes ends at its time-out (FT_SetTimeouts);
// unpaced, the time it would have waited is counted in timing.read_wait_ms.
TEST_F(ProtocolTest, ShortReadsRunIntoTheReadTimeOut) {
    const struct {
        const char* what;
        ULONG timeoutMs;
        std::function<void(Host&)> read;
        uint64_t waitedMs;
    } cases[] = {
        {"full reply", 500, [](Host& x) { x.Text(kVersion, 5); }, 0},
        {"short reply", 500, [](Host& x) { x.Text(kVersion, 6); }, 500},
        {"nothing to read", 40, [](Host& x) { x.Read(1); }, 40},
        {"no time-out", 0, [](Host& x) { x.Read(1); }, 0},
        {"two short reads", 30, [](Host& x) { x.Read(1); x.Text(kPcbId, 7); }, 60},
        {"short sample block", 500,
         [](Host& x) {
             x.sim.Set("fault.short_block", "1000");
             x.Cmd(kGo);
             x.Read(1024);
             x.Read(1024);
         },
         500},
        {"sample data all there", 500,
         [](Host& x) {
             x.Cmd(kGo);
             x.Read(10 * 1024);
         },
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        h.Restart();
        h.Cmd(kAdcChanEnables, 1);
        h.Cmd(kAdcSweepNum, 10);
        ASSERT_EQ(h.timeouts_(h.handle, c.timeoutMs, 500), FT_OK);
        c.read(h);
        EXPECT_EQ(h.sim.Get("timing.read_wait_ms"), std::to_string(c.waitedMs));
    }
    h.sim.Set("timing.read_wait_ms", "0");
    EXPECT_EQ(h.sim.Get("timing.read_wait_ms"), "0");

    // Paced, the read takes its time-out for real.
    h.sim.Set("timing.realtime", "1");
    ASSERT_EQ(h.timeouts_(h.handle, 5, 500), FT_OK);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(h.Text(kVersion, 6), "1.004");
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(5));
    EXPECT_EQ(h.sim.Get("timing.read_wait_ms"), "5");
}

TEST_F(ProtocolTest, DeviceListHandlesAndEeprom) {
    h.sim.Set("device.count", "12");
    DWORD count = 0;
    ASSERT_EQ(h.list_(&count, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
    EXPECT_EQ(count, 12u);
    const struct {
        uintptr_t index;
        DWORD flag;
        FT_STATUS status;
        std::string text;
    } cases[] = {
        {0, FT_OPEN_BY_DESCRIPTION, FT_OK, "USB Tessavox"},
        {0, FT_OPEN_BY_SERIAL_NUMBER, FT_OK, "TV000001"},
        {11, FT_OPEN_BY_DESCRIPTION, FT_OK, "USB Tessavox11"},
        {11, FT_OPEN_BY_SERIAL_NUMBER, FT_OK, "TV00000111"},
        {12, FT_OPEN_BY_DESCRIPTION, FT_DEVICE_NOT_FOUND, ""},
    };
    for (const auto& c : cases) {
        char text[64] = {};
        EXPECT_EQ(h.list_(reinterpret_cast<PVOID>(c.index), text, FT_LIST_BY_INDEX | c.flag), c.status);
        EXPECT_EQ(std::string(text), c.text);
    }
    h.sim.Set("device.description", std::string(80, 'D'));
    char text[64];
    EXPECT_EQ(h.list_(nullptr, text, FT_LIST_BY_INDEX | FT_OPEN_BY_DESCRIPTION), FT_OK);
    EXPECT_EQ(std::string(text), std::string(63, 'D'));
    h.sim.Set("device.list_fails", "1");
    EXPECT_NE(h.list_(&count, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);

    // One handle at a time; a closed or foreign handle is refused; a reset closes it.
    FT_HANDLE second = nullptr;
    EXPECT_EQ(h.open_(0, &second), FT_DEVICE_NOT_OPENED);
    EXPECT_EQ(h.sim.OpenHandles(), 1);
    EXPECT_EQ(h.close_(h.handle), FT_OK);
    EXPECT_EQ(h.close_(h.handle), FT_INVALID_HANDLE);
    EXPECT_EQ(h.Write({kGo}), FT_INVALID_HANDLE);
    EXPECT_EQ(h.open_(0, &second), FT_OK);
    EXPECT_NE(second, h.handle);
    h.sim.Reset();
    EXPECT_EQ(h.sim.OpenHandles(), 0);
    h.sim.Set("device.count", "0");
    EXPECT_EQ(h.open_(0, &second), FT_DEVICE_NOT_FOUND);

    // EEPROM: product id, texts into the caller's buffers.
    h.Restart();
    h.sim.Set("product_id", "0x601");
    char buf[4][64];
    FT_PROGRAM_DATA pd{};
    pd.Manufacturer = buf[0];
    pd.ManufacturerId = buf[1];
    pd.Description = buf[2];
    pd.SerialNumber = buf[3];
    ASSERT_EQ(h.eeRead_(h.handle, &pd), FT_OK);
    EXPECT_EQ(pd.ProductId, 0x601);
    EXPECT_EQ(std::string(pd.SerialNumber), "TV000001");
    EXPECT_EQ(h.sim.Get("product_id"), "0x0601");
    h.sim.Set("fault.eeprom_read", "1");
    EXPECT_EQ(h.eeRead_(h.handle, &pd), FT_EEPROM_READ_FAILED);
}

// Every write is one frame of the log; a command split over two writes waits
// for its rest; DAC RAM writes take no acknowledge.
TEST_F(ProtocolTest, FrameLogAndFraming) {
    h.Write({kRelays1});
    EXPECT_EQ(h.Read(1), Bytes{});
    h.Write({1, kUse25k});
    EXPECT_EQ(h.Read(4), Bytes({0xAA, 0xAA}));
    Bytes dac(257, 0x11);
    dac[0] = kWriteDacRam;
    h.Write(dac);
    EXPECT_EQ(h.sim.PendingReplyBytes(), 0u);
    const auto frames = h.sim.Frames();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0], Bytes{kRelays1});
    EXPECT_EQ(frames[1], Bytes({1, kUse25k}));
    EXPECT_EQ(frames[2], dac);
    h.sim.ClearFrames();
    EXPECT_EQ(h.sim.FrameCount(), 0u);
}

TEST_F(ProtocolTest, SettingsAndConfigurationFile) {
    for (const auto& kv : std::vector<std::pair<const char*, const char*>>{
             {"no.such.key", "1"}, {"device.count", "x"}, {"fault.read_fails", "2"},
             {"signon.mode", "loud"}, {"pcb.rom_id", "A6050403020"}, {"product_id", "0x10000"},
             {"analog.amp1.lp_hz", "20000"}, {"analog.amp1.gain_hi_db", "1,5"}, {"device.open_handles", "1"}}) {
        EXPECT_THROW(h.sim.Set(kv.first, kv.second), std::runtime_error) << kv.first << " = " << kv.second;
    }
    EXPECT_THROW(h.sim.Get("no.such.key"), std::runtime_error);
    EXPECT_EQ(h.sim.Get("analog.amp2.gain_lo_db"), "1.15");
    h.sim.Set("analog.amp2.gain_lo_db", " 2.5e-1 ");
    EXPECT_EQ(h.sim.Get("analog.amp2.gain_lo_db"), "0.25");

    const std::string config = TempPath("board.cfg");
    std::ofstream(config) << "firmware.version = \"x.yz?\"   # not a number\n"
                          << "product_id = 0x6001\n\n"
                          << "device.description = \"USB #2\"\n"
                          << "analog.amp1.hp_hz = 600\n";
    setenv("PROBESIM_CONFIG", config.c_str(), 1);
    h.Restart();
    EXPECT_EQ(h.sim.Get("firmware.version"), "x.yz?");
    EXPECT_EQ(h.sim.Get("product_id"), "0x6001");
    EXPECT_EQ(h.sim.Get("device.description"), "USB #2");
    EXPECT_EQ(h.sim.Get("analog.amp1.hp_hz"), "600");
    EXPECT_EQ(h.Text(kVersion, 5), "x.yz?");
    unsetenv("PROBESIM_CONFIG");
    h.Restart();
    EXPECT_EQ(h.sim.Get("firmware.version"), "1.004");

    // A bad line is reported; the good ones still count.
    std::ofstream(config) << "seed = 7\nthis line is bad\nfault.ack = wrong\n";
    EXPECT_THROW(h.sim.LoadConfig(config), std::runtime_error);
    EXPECT_EQ(h.sim.Get("seed"), "7");
    EXPECT_EQ(h.sim.Get("fault.ack"), "wrong");
    EXPECT_THROW(h.sim.LoadConfig(TempPath("missing.cfg")), std::runtime_error);
}

// Paced at 25 kHz, a read right after Go with no read time-out finds only
// what the ADC has made so far.
TEST_F(ProtocolTest, RealTimePacing) {
    h.Cmd(kAdcChanEnables, 3);
    h.Cmd(kAdcDataLength, 32);  // 2048 points
    h.Cmd(kAdcSweepNum, 100);   // 8 s of samples
    for (const char* realtime : {"0", "1"}) {
        SCOPED_TRACE(realtime);
        h.sim.Set("timing.realtime", realtime);
        ASSERT_EQ(h.timeouts_(h.handle, 0, 0), FT_OK);
        ASSERT_TRUE(h.Cmd(kGo));
        const size_t got = h.Read(100 * 2048 * 4).size();
        if (realtime[0] == '1') {
            EXPECT_LT(got, 100u * 2048 * 4 / 2);
        } else {
            EXPECT_EQ(got, 100u * 2048 * 4);
        }
        EXPECT_TRUE(h.Cmd(kStop));
    }
}

}  // namespace
