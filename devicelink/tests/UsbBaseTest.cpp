// The device object against the simulated probe interface, loaded through the
// real driver binding. Frames are compared byte for byte with the frame log.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <clocale>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <locale>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "common/Errors.h"
#include "devicelink/tests/DeviceTestSupport.h"

namespace {

// Each int is cut to its low byte; the tables only use values from 0 to 0xFF.
Bytes B(std::initializer_list<int> v) {
    Bytes out;
    for (int x : v) out.push_back(static_cast<uint8_t>(x));
    return out;
}

// Byte i is seed + 7*i modulo 256; for example, seed 0x11 gives 0x11, 0x18, 0x1F. Neighbouring
// bytes always differ, so a shifted or truncated copy shows up in a comparison.
Bytes Pattern(size_t n, uint8_t seed) {
    Bytes out(n);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(seed + 7 * i);
    return out;
}

// a is taken by value and extended, so the caller's vector stays as it was.
Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// 300 bytes, more than the 256 a DAC RAM frame carries, so the over-long case has data to drop.
const Bytes kSrc = Pattern(300, 0x11);

// ---------------------------------------------------------------------------
// Every command: its frame on the wire, or a range error before anything is sent.

struct CommandCase {
    const char* what;
    // Receives the device under test; each case builds its own arguments.
    std::function<void(tUSBbase&)> op;
    Bytes frame;              // the one frame expected (ignored when rangeError)
    bool rangeError = false;  // raised while open, nothing sent
};

// The list is built fresh on each call, so the open device and the closed device run the same
// cases.
std::vector<CommandCase> CommandCases() {
    // Returns a command that writes the first n bytes of kSrc.
    auto dac = [](size_t n) {
        return [n](tUSBbase& d) { d.WriteDacRam(kSrc.data(), static_cast<int32_t>(n)); };
    };
    auto readPcb = [](int32_t a, int32_t n) {
        return [a, n](tUSBbase& d) {
            // 64 bytes, enough for the 40-byte request, so no count in the table can overrun the
            // destination.
            uint8_t dest[64];
            d.ReadPcbIDData(a, n, dest);
        };
    };
    auto readProbe = [](int32_t a, int32_t n) {
        return [a, n](tUSBbase& d) {
            uint8_t dest[64];
            d.ReadProbeIDData(a, n, dest);
        };
    };
    // WriteDacRam always sends 257 bytes: the 0x07 byte, then 100 source bytes, then 156 zeros to
    // fill the 256.
    Bytes dac100 = Concat(Concat(B({0x07}), Bytes(kSrc.begin(), kSrc.begin() + 100)), Bytes(156, 0));
    // With 300 source bytes only the first 256 go out, so the frame is again 1 + 256 = 257 bytes.
    Bytes dac300 = Concat(B({0x07}), Bytes(kSrc.begin(), kSrc.begin() + 256));
    // Used for the counts 32 and 40. Both frames carry 0x20 as the count byte, so a 40-byte write
    // carries only the first 32 bytes.
    Bytes src32 = Bytes(kSrc.begin(), kSrc.begin() + 32);
    // A 5-byte write at 0x0160 carries 5 bytes after its header, and the address goes low byte
    // first: 0x60, 0x01.
    Bytes src5 = Bytes(kSrc.begin(), kSrc.begin() + 5);

    // Length arguments go out divided by 64 and cut to one byte: 2048 gives 32, 127 gives 1, 16384
    // gives 256 and wraps to 0, and -64 gives -1, sent as 0xFF. SetAdcDataLength divides the same
    // way but raises for results outside 0 to 255: 16383 gives 255 and -63 gives 0, while 16384
    // and -64 are range errors. SetSweepNum(257) sends its low byte, 1. SetAdcHPF sends 0 for
    // true. ID addresses keep 16 bits, so 0x12345 goes out as 0x45, 0x23.
    return {
        {"SetRelaysChan1(28)", [](tUSBbase& d) { d.SetRelaysChan1(28); }, B({0x03, 28})},
        {"SetRelaysChan2(7)", [](tUSBbase& d) { d.SetRelaysChan2(7); }, B({0x04, 7})},
        {"SetAmp1PowerOn", [](tUSBbase& d) { d.SetAmp1PowerOn(); }, B({0x05, 1})},
        {"SetAmp1PowerOff", [](tUSBbase& d) { d.SetAmp1PowerOff(); }, B({0x05, 0})},
        {"SetAmp2PowerOn", [](tUSBbase& d) { d.SetAmp2PowerOn(); }, B({0x06, 1})},
        {"SetAmp2PowerOff", [](tUSBbase& d) { d.SetAmp2PowerOff(); }, B({0x06, 0})},
        {"WriteDacRam 256", dac(256), Concat(B({0x07}), Bytes(kSrc.begin(), kSrc.begin() + 256))},
        {"WriteDacRam 100 still 257 bytes", dac(100), dac100},
        {"WriteDacRam 300 sends the first 256", dac(300), dac300},
        {"SetDacRamPage(7,0)", [](tUSBbase& d) { d.SetDacRamPage(7, 0); }, B({0x08, 0x07})},
        {"SetDacRamPage(9,1)", [](tUSBbase& d) { d.SetDacRamPage(9, 1); }, B({0x08, 0x09})},
        {"SetDacRamPage(255,255)", [](tUSBbase& d) { d.SetDacRamPage(255, 255); }, B({0x08, 0x3F})},
        {"SetAttenuator1(0)", [](tUSBbase& d) { d.SetAttenuator1(0); }, B({0x09, 0})},
        {"SetAttenuator2(96)", [](tUSBbase& d) { d.SetAttenuator2(96); }, B({0x0A, 96})},
        {"SetAttenuator3(95)", [](tUSBbase& d) { d.SetAttenuator3(95); }, B({0x0B, 95})},
        {"SetAttenuator4(45)", [](tUSBbase& d) { d.SetAttenuator4(45); }, B({0x0C, 45})},
        {"SetDac1Active(true)", [](tUSBbase& d) { d.SetDac1Active(true); }, B({0x0D, 1})},
        {"SetDac2Active(false)", [](tUSBbase& d) { d.SetDac2Active(false); }, B({0x0E, 0})},
        {"SetAdcActive(true)", [](tUSBbase& d) { d.SetAdcActive(true); }, B({0x0F, 1})},
        {"SetDataLength(2048)", [](tUSBbase& d) { d.SetDataLength(2048); }, B({0x10, 32})},
        {"SetDataLength(16384)", [](tUSBbase& d) { d.SetDataLength(16384); }, B({0x10, 0x00})},
        {"SetDataLength(127)", [](tUSBbase& d) { d.SetDataLength(127); }, B({0x10, 1})},
        {"SetDataLength(-64)", [](tUSBbase& d) { d.SetDataLength(-64); }, B({0x10, 0xFF})},
        {"SetSweepNum(252)", [](tUSBbase& d) { d.SetSweepNum(252); }, B({0x11, 252})},
        {"SetSweepNum(257)", [](tUSBbase& d) { d.SetSweepNum(257); }, B({0x11, 1})},
        {"SetDacChanEnables(15)", [](tUSBbase& d) { d.SetDacChanEnables(15); }, B({0x12, 15})},
        {"SetAdcMUX(1)", [](tUSBbase& d) { d.SetAdcMUX(1); }, B({0x13, 1})},
        {"Go", [](tUSBbase& d) { d.Go(); }, B({0x14})},
        {"Stop", [](tUSBbase& d) { d.Stop(); }, B({0x15})},
        {"SetLowPowerMode", [](tUSBbase& d) { d.SetLowPowerMode(); }, B({0x16})},
        {"Use25KHz", [](tUSBbase& d) { d.Use25KHz(); }, B({0x17})},
        {"SetAdcDataLength(640)", [](tUSBbase& d) { d.SetAdcDataLength(640); }, B({0x1A, 10})},
        {"SetAdcDataLength(16383)", [](tUSBbase& d) { d.SetAdcDataLength(16383); }, B({0x1A, 255})},
        {"SetAdcDataLength(-63)", [](tUSBbase& d) { d.SetAdcDataLength(-63); }, B({0x1A, 0})},
        {"SetAdcDataLength(16384)", [](tUSBbase& d) { d.SetAdcDataLength(16384); }, {}, true},
        {"SetAdcDataLength(-64)", [](tUSBbase& d) { d.SetAdcDataLength(-64); }, {}, true},
        {"SetAdcSweepNum(255)", [](tUSBbase& d) { d.SetAdcSweepNum(255); }, B({0x1B, 255})},
        {"SetAdcSweepNum(0)", [](tUSBbase& d) { d.SetAdcSweepNum(0); }, B({0x1B, 0})},
        {"SetAdcSweepNum(256)", [](tUSBbase& d) { d.SetAdcSweepNum(256); }, {}, true},
        {"SetAdcSweepNum(-1)", [](tUSBbase& d) { d.SetAdcSweepNum(-1); }, {}, true},
        {"SetAdcDelayCount(10)", [](tUSBbase& d) { d.SetAdcDelayCount(10); }, B({0x1C, 10})},
        {"SetAdcDelayCount(256)", [](tUSBbase& d) { d.SetAdcDelayCount(256); }, {}, true},
        {"SetAdcDelayCount(-1)", [](tUSBbase& d) { d.SetAdcDelayCount(-1); }, {}, true},
        {"SetAdcHPF(true)", [](tUSBbase& d) { d.SetAdcHPF(true); }, B({0x1D, 0})},
        {"SetAdcHPF(false)", [](tUSBbase& d) { d.SetAdcHPF(false); }, B({0x1D, 1})},
        {"cmdSetAdcChanEnables(3)", [](tUSBbase& d) { d.cmdSetAdcChanEnables(3); }, B({0x21, 3})},
        {"SetAdcNormalInputs (firmware 1.004)", [](tUSBbase& d) { d.SetAdcNormalInputs(); },
         B({0x27})},
        {"ReadProbeIDData(0,32)", readProbe(0, 32), B({0x23, 0x00, 0x00, 0x20})},
        {"ReadPcbIDData(96,40)", readPcb(96, 40), B({0x25, 0x60, 0x00, 0x20})},
        {"ReadPcbIDData(0x1234,5)", readPcb(0x1234, 5), B({0x25, 0x34, 0x12, 5})},
        {"ReadPcbIDData(0x12345,0)", readPcb(0x12345, 0), B({0x25, 0x45, 0x23, 0})},
        {"ReadPcbIDData(0,-1)", readPcb(0, -1), {}, true},
        {"ReadProbeIDData(0,-1)", readProbe(0, -1), {}, true},
        {"WriteProbeIDData(32,32)", [](tUSBbase& d) { d.WriteProbeIDData(32, 32, kSrc.data()); },
         Concat(B({0x24, 0x20, 0x00, 0x20}), src32)},
        {"WritePcbIDData(64,40)", [](tUSBbase& d) { d.WritePcbIDData(64, 40, kSrc.data()); },
         Concat(B({0x26, 0x40, 0x00, 0x20}), src32)},
        {"WritePcbIDData(0x0160,5)", [](tUSBbase& d) { d.WritePcbIDData(0x0160, 5, kSrc.data()); },
         Concat(B({0x26, 0x60, 0x01, 5}), src5)},
        {"WritePcbIDData(96,0)", [](tUSBbase& d) { d.WritePcbIDData(96, 0, kSrc.data()); },
         B({0x26, 0x60, 0x00, 0})},
        {"WritePcbIDData(0,-1)", [](tUSBbase& d) { d.WritePcbIDData(0, -1, kSrc.data()); }, {},
         true},
        {"WriteProbeIDData(0,-5)", [](tUSBbase& d) { d.WriteProbeIDData(0, -5, kSrc.data()); }, {},
         true},
    };
}

using CommandTest = SimulatedDeviceTest;

// Each case starts from an empty frame log and the failure count so far. A range error must throw
// before any frame is sent; any other case must leave exactly one frame.
TEST_F(CommandTest, EachCommandSendsItsFrameAndTakesItsAcknowledge) {
    OpenSignedOn();
    // The sign-on status, which no successful command may change.
    const std::string status = device.GetStatusText();
    for (const CommandCase& c : CommandCases()) {
        SCOPED_TRACE(c.what);
        sim.ClearFrames();
        const uint32_t failures = device.FailureCount();
        if (c.rangeError) {
            EXPECT_THROW(c.op(device), ERangeError);
            EXPECT_EQ(sim.FrameCount(), 0u);
        } else {
            EXPECT_NO_THROW(c.op(device));
            EXPECT_EQ(sim.Frames(), std::vector<Bytes>{c.frame});
        }
        // Every reply was taken whole and no failure was seen.
        EXPECT_EQ(sim.PendingReplyBytes(), 0u);
        EXPECT_EQ(device.FailureCount(), failures);
        EXPECT_EQ(device.GetStatusText(), status);
        EXPECT_EQ(ui.Entries().size(), 0u);
    }
}

// While Opened is false nothing is sent, nothing changes and no range error is
// raised, also when a device handle is open underneath.
TEST_F(CommandTest, NothingIsSentWhileNotOpened) {
    // Runs once without any handle and once with a handle open but Opened forced off, showing that
    // the flag alone gates the commands.
    for (bool handleOpen : {false, true}) {
        SCOPED_TRACE(handleOpen ? "handle open" : "never opened");
        tUSBbase d;
        if (handleOpen) {
            ASSERT_TRUE(d.OpenDriver());
            tUSBbaseTestAccess::SetOpened(d, false);
        }
        sim.ClearFrames();
        const std::string status = d.GetStatusText();
        for (const CommandCase& c : CommandCases()) {
            SCOPED_TRACE(c.what);
            // Even the cases that raise while the device is open return quietly here.
            EXPECT_NO_THROW(c.op(d));
        }
        EXPECT_EQ(d.GetFirmwareVersion(), "");
        EXPECT_EQ(d.GetProductId(), "");
        EXPECT_EQ(d.GetProbeID(), "");
        EXPECT_EQ(d.GetPcbID(), "");
        EXPECT_EQ(sim.FrameCount(), 0u);
        EXPECT_EQ(d.GetStatusText(), status);
        EXPECT_EQ(d.FailureCount(), 0u);
        // Opened is switched back on before Done, so the object ends in the state OpenDriver left
        // it in.
        if (handleOpen) tUSBbaseTestAccess::SetOpened(d, true);
        d.Done();
    }
}

// A realistic section: power, rate, routing, one DAC RAM page, a sweep of two
// blocks, stop and power down; the whole frame log is the golden transcript.
TEST_F(CommandTest, SectionTranscript) {
    OpenSignedOn();
    // 512 bytes, sent as two 256-byte WriteDacRam frames.
    const Bytes page = Pattern(512, 0x40);
    device.SetAmp1PowerOn();
    device.Use25KHz();
    device.SetRelaysChan1(24);
    device.SetAttenuator1(30);
    device.SetAttenuator2(96);
    device.SetDacRamPage(2, 0);
    device.WriteDacRam(page.data(), 256);
    device.WriteDacRam(page.data() + 256, 256);
    device.SetDacChanEnables(1);
    device.SetAdcMUX(0);
    // 512 / 64 gives the 0x08 in the transcript; SetAdcDataLength(512) gives the same byte.
    device.SetDataLength(512);
    device.SetSweepNum(2);
    device.SetAdcActive(true);
    device.SetAdcDataLength(512);
    device.SetAdcSweepNum(2);
    device.cmdSetAdcChanEnables(1);
    device.SetAdcHPF(true);
    device.Go();
    // With one ADC channel and a length of 512, a sweep block is 1024 bytes, and the two sweeps
    // give two blocks.
    uint8_t block[1024];
    // The block reads add no frame: the transcript goes straight from Go to Stop.
    EXPECT_EQ(device.ReadDataBlock(block, 1024), 1024);
    EXPECT_EQ(device.ReadDataBlock(block, 1024), 1024);
    device.Stop();
    device.SetLowPowerMode();

    // Each frame is one command byte plus its arguments; the two DAC frames carry the page's
    // halves in order.
    const std::vector<Bytes> golden = {
        B({0x05, 0x01}),
        B({0x17}),
        B({0x03, 0x18}),
        B({0x09, 0x1E}),
        B({0x0A, 0x60}),
        B({0x08, 0x02}),
        Concat(B({0x07}), Bytes(page.begin(), page.begin() + 256)),
        Concat(B({0x07}), Bytes(page.begin() + 256, page.end())),
        B({0x12, 0x01}),
        B({0x13, 0x00}),
        B({0x10, 0x08}),
        B({0x11, 0x02}),
        B({0x0F, 0x01}),
        B({0x1A, 0x08}),
        B({0x1B, 0x02}),
        B({0x21, 0x01}),
        B({0x1D, 0x00}),
        B({0x14}),
        B({0x15}),
        B({0x16}),
    };
    EXPECT_EQ(sim.Frames(), golden);
    EXPECT_EQ(device.FailureCount(), 0u);
    EXPECT_EQ(device.GetStatusText(), "Device present! (USBPIC)");
}

// ---------------------------------------------------------------------------
// Text replies.

using ReplyTest = SimulatedDeviceTest;

TEST_F(ReplyTest, RomIdsChipAnswersAndProductId) {
    // With the probe unplugged, its ID reads as NoChip.
    Set("probe.plugged", "0");
    OpenSignedOn();
    // The hex text lists the six wire bytes in reverse order.
    EXPECT_EQ(device.GetPcbID(), "A60504030201");  // wire: 01 02 03 04 05 A6
    EXPECT_EQ(device.GetProbeID(), "NoChip");
    EXPECT_EQ(device.GetProductId(), "FEA8");
    EXPECT_EQ(device.GetFirmwareVersion(), "1.004");
    // Three frames for four getters: GetProductId sends no command, since it takes the ID from the
    // driver's EEPROM read.
    EXPECT_EQ(sim.Frames(), (std::vector<Bytes>{B({0x02}), B({0x01}), B({0x19})}));

    Set("pcb.chip", "crcerr");
    Set("probe.plugged", "1");
    Set("probe.rom_id", "0C000012345F");
    // Chip states come back as words rather than hex digits: CRCerr here and NoChip below.
    EXPECT_EQ(device.GetPcbID(), "CRCerr");
    EXPECT_EQ(device.GetProbeID(), "0C000012345F");
    Set("pcb.chip", "nochip");
    EXPECT_EQ(device.GetPcbID(), "NoChip");

    const struct {
        const char* id;
        const char* text;
    } ids[] = {{"0xFEA8", "FEA8"}, {"0x601", " 601"}, {"0x1", "   1"}, {"0xabcd", "ABCD"}};
    for (const auto& c : ids) {
        Set("product_id", c.id);
        EXPECT_EQ(device.GetProductId(), c.text) << c.id;
    }
    Set("fault.eeprom_read", "1");
    // A failed EEPROM read gives an empty ID and, as the next check shows, is not counted as a
    // failure.
    EXPECT_EQ(device.GetProductId(), "");
    EXPECT_EQ(device.FailureCount(), 0u);
}

TEST_F(ReplyTest, ShortTextReplyIsReportedAndCounted) {
    OpenSignedOn();
    Set("fault.short_reply", "1");
    // The unary + turns each captureless lambda into a plain function pointer, so both elements of
    // the list have one type.
    for (auto op : {+[](tUSBbase& d) { d.GetFirmwareVersion(); },
                    +[](tUSBbase& d) { d.GetPcbID(); }}) {
        const uint32_t before = device.FailureCount();
        op(device);
        // Both text getters report the same status, and each adds one failure.
        EXPECT_EQ(device.GetStatusText(), "Incorrect number of bytes returned.");
        EXPECT_EQ(device.FailureCount(), before + 1);
    }
    Set("fault.short_reply", "0");
    const uint32_t before = device.FailureCount();
    // Once the fault is cleared, the same getters answer normally and add nothing to the count.
    EXPECT_EQ(device.GetFirmwareVersion(), "1.004");
    EXPECT_EQ(device.GetPcbID(), "A60504030201");
    EXPECT_EQ(device.FailureCount(), before);
}

TEST_F(ReplyTest, IdentityChipPagesRoundTrip) {
    OpenSignedOn();
    uint8_t page[32];
    device.ReadPcbIDData(0, 32, page);
    // A blank identity chip reads as 0xFF in every byte.
    EXPECT_EQ(Bytes(page, page + 32), Bytes(32, 0xFF));  // blank chip

    const Bytes record = Pattern(128, 0x21);
    // Four 32-byte pages fill the first 128 bytes, and reading them back must return the same
    // record.
    for (int32_t a = 0; a < 128; a += 32) device.WritePcbIDData(a, 32, record.data() + a);
    Bytes back(128, 0);
    for (int32_t a = 0; a < 128; a += 32) device.ReadPcbIDData(a, 32, back.data() + a);
    EXPECT_EQ(back, record);
    // The probe's chip is another one.
    device.ReadProbeIDData(32, 32, page);
    // Reading the probe's chip must not return what was written to the board's chip.
    EXPECT_NE(Bytes(page, page + 32), Bytes(record.begin() + 32, record.begin() + 64));
    // A count above 32 moves one page of 32 bytes.
    Bytes big(40, 0x00);
    // Of the 40 bytes asked for, 32 arrive, and the last 8 keep their zeros.
    device.ReadPcbIDData(96, 40, big.data());
    EXPECT_EQ(Bytes(big.begin(), big.begin() + 32), Bytes(record.begin() + 96, record.end()));
    EXPECT_EQ(Bytes(big.begin() + 32, big.end()), Bytes(8, 0x00));
    EXPECT_EQ(device.FailureCount(), 0u);
    EXPECT_EQ(sim.PendingReplyBytes(), 0u);
}

// ---------------------------------------------------------------------------
// Sample blocks and failure reports.

using BlockTest = SimulatedDeviceTest;

TEST_F(BlockTest, ShortBlockIsReportedCopiedAsFarAsItCameAndCounted) {
    OpenSignedOn();
    device.SetAdcActive(true);
    device.cmdSetAdcChanEnables(1);  // one channel: 512 samples are 1024 bytes
    device.SetAdcDataLength(512);
    device.SetAdcSweepNum(1);
    // The simulator sends only 1000 of the 1024 bytes of the next block.
    Set("fault.short_block", "1000");
    device.Go();
    Bytes dest(1024, 0x5A);
    // The return value is the count that arrived, not the count asked for.
    EXPECT_EQ(device.ReadDataBlock(dest.data(), 1024), 1000);
    EXPECT_EQ(device.GetStatusText(), "Incorrect count returned, 1000/1024");
    EXPECT_EQ(device.FailureCount(), 1u);
    // Bytes past the short count are not touched, so the 0x5A fill remains.
    EXPECT_EQ(Bytes(dest.begin() + 1000, dest.end()), Bytes(24, 0x5A));
    EXPECT_NE(Bytes(dest.begin(), dest.begin() + 1000), Bytes(1000, 0x5A));
    // The part that arrived is the start of InBuffer, where every read lands.
    EXPECT_EQ(std::memcmp(dest.data(), InBuffer.data(), 1000), 0);
}

TEST_F(BlockTest, ReadDataBlockOutsideTheReceiveBufferIsARangeError) {
    OpenSignedOn();
    uint8_t b[4];
    // A count below 0 or past the receive buffer raises before reading, while 0 returns 0 and
    // counts nothing.
    EXPECT_THROW(device.ReadDataBlock(b, -1), ERangeError);
    EXPECT_THROW(device.ReadDataBlock(b, kInBufferSize + 1), ERangeError);
    EXPECT_EQ(device.ReadDataBlock(b, 0), 0);
    EXPECT_EQ(device.FailureCount(), 0u);
}

TEST_F(BlockTest, FailedReadCountsAsNoByte) {
    OpenSignedOn();
    Set("fault.read_fails", "1");
    // With reads failing, Go's acknowledge is missing (the first failure) and the block read gets
    // 0 of 512 bytes (the second).
    device.Go();
    EXPECT_EQ(device.GetStatusText(), "No ACK byte returned. (Go)");
    uint8_t b[512];
    EXPECT_EQ(device.ReadDataBlock(b, 512), 0);
    EXPECT_EQ(device.GetStatusText(), "Incorrect count returned, 0/512");
    EXPECT_EQ(device.FailureCount(), 2u);
}

TEST_F(BlockTest, AcknowledgeFaultsNameTheOperation) {
    OpenSignedOn();
    const struct {
        const char* fault;
        std::function<void(tUSBbase&)> op;
        const char* status;
    } cases[] = {
        {"missing", [](tUSBbase& d) { d.Stop(); }, "No ACK byte returned. (Stop)"},
        {"wrong", [](tUSBbase& d) { d.SetAdcMUX(1); }, "Incorrect ACK data returned. (SetAdcMUX)"},
        {"wrong", [](tUSBbase& d) { d.SetAmp2PowerOff(); },
         "Incorrect ACK data returned. (SetAmp2PowerOff)"},
        {"missing",
         [](tUSBbase& d) {
             uint8_t p[32];
             d.ReadProbeIDData(0, 32, p);
         },
         "No ACK byte returned. (ReadProbeIDData())"},
        {"wrong", [](tUSBbase& d) { d.WritePcbIDData(0, 32, kSrc.data()); },
         "Incorrect ACK data returned. (WritePcbIDData())"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        // The fault is set afresh for each case, since each entry pairs its own fault with one
        // command.
        Set("fault.ack", c.fault);
        Set("fault.ack_count", "1");
        const uint32_t before = device.FailureCount();
        c.op(device);
        // The status names the command; the ID data commands carry () after their names.
        EXPECT_EQ(device.GetStatusText(), c.status);
        // Each acknowledge fault adds exactly one failure.
        EXPECT_EQ(device.FailureCount(), before + 1);
    }
    // Still open, and the next command goes through; the status keeps the last failure.
    device.Go();
    EXPECT_TRUE(device.IsOpened());
    EXPECT_EQ(device.GetStatusText(), "Incorrect ACK data returned. (WritePcbIDData())");
}

TEST_F(BlockTest, ErrorBoxOnlyWhenShowErrorsIsOn) {
    OpenSignedOn();
    device.SetAdcActive(false);  // Go starts no sample data
    Set("fault.ack", "missing");
    device.Go();
    device.Stop();
    // With ShowErrors off, failures only set the status and no box is shown.
    EXPECT_EQ(ui.Count(RecordingUi::Kind::Error), 0u);
    EXPECT_EQ(device.GetStatusText(), "No ACK byte returned. (Stop)");

    device.SetShowErrors(true);
    device.Go();
    device.Stop();
    // Two failures give two boxes, in order.
    EXPECT_EQ(ui.Texts(RecordingUi::Kind::Error),
              (std::vector<std::string>{"No ACK byte returned. (Go)",
                                        "No ACK byte returned. (Stop)"}));
    Set("fault.ack", "ok");
    device.Go();  // a success shows nothing
    // The successful Go adds no entry to the UI.
    EXPECT_EQ(ui.Entries().size(), 2u);

    // Error display without a UI is harmless.
    device.SetUi(nullptr);
    Set("fault.ack", "missing");
    device.Go();
    // With no UI, the failure still sets the status.
    EXPECT_EQ(device.GetStatusText(), "No ACK byte returned. (Go)");
}

// With the limit on, a section shows only its first failure in a box; the
// later ones still set the status text and count. A new section, or the limit
// switched off, shows boxes again.
TEST_F(BlockTest, OneErrorBoxPerSectionWhileLimited) {
    OpenSignedOn();
    device.SetAdcActive(false);
    device.SetShowErrors(true);
    device.SetOneErrorBoxPerSection(true);
    Set("fault.ack", "missing");
    const uint32_t before = device.FailureCount();
    // All three commands lose their acknowledge, but only Go's failure reaches a box.
    device.Go();
    device.Stop();
    device.SetLowPowerMode();
    EXPECT_EQ(ui.Texts(RecordingUi::Kind::Error),
              (std::vector<std::string>{"No ACK byte returned. (Go)"}));
    EXPECT_EQ(device.GetStatusText(), "No ACK byte returned. (SetLowPowerMode)");
    EXPECT_EQ(device.FailureCount() - before, 3u);

    // A new section lets the next failure show again: Stop's box is the second, and Go's failure
    // after it shows none.
    device.BeginErrorSection();
    device.Stop();
    device.Go();
    EXPECT_EQ(ui.Count(RecordingUi::Kind::Error), 2u);
    EXPECT_EQ(ui.Texts(RecordingUi::Kind::Error).back(), "No ACK byte returned. (Stop)");

    device.SetOneErrorBoxPerSection(false);
    device.Go();
    device.Stop();
    // With the limit off both failures show, giving 2 + 2 = 4 boxes.
    EXPECT_EQ(ui.Count(RecordingUi::Kind::Error), 4u);
}

// ---------------------------------------------------------------------------
// Sign-on.

using SignOnTest = SimulatedDeviceTest;

TEST_F(SignOnTest, SignedOnFillsListAndVersion) {
    EXPECT_TRUE(device.OpenDriver());
    EXPECT_TRUE(device.IsOpened());
    EXPECT_EQ(device.GetStatusText(), "Device present! (USBPIC)");
    EXPECT_DOUBLE_EQ(device.GetFirmwareVersionNumber(), 1.004);
    EXPECT_EQ(device.GetDeviceCount(), 1);
    EXPECT_EQ(device.GetDeviceDescription(0), "USB Tessavox");
    EXPECT_EQ(device.GetDeviceSerial(0), "TV000001");
    // The list has fixed slots: index 1 of a one-device list gives an empty text, while index 10
    // of the twelve-device case below throws.
    EXPECT_EQ(device.GetDeviceDescription(1), "");
    // A healthy sign-on sends two frames, and the 0x19 frame is the same one GetFirmwareVersion
    // sends.
    EXPECT_EQ(sim.Frames(), (std::vector<Bytes>{B({0x00}), B({0x19})}));
    EXPECT_EQ(device.FailureCount(), 0u);
}

TEST_F(SignOnTest, Variants) {
    const struct {
        const char* mode;
        bool result;
        const char* status;
        std::vector<Bytes> frames;
    } cases[] = {
        {"normal", true, "Device present! (USBPIC)", {B({0x00}), B({0x19})}},
        {"lower_nul", true, "Device present! (USBPIC)", {B({0x00}), B({0x19})}},
        {"garbage_first", true, "Device present! (USBPIC)", {B({0x00}), B({0x00}), B({0x19})}},
        {"progpic", false, "Switch is set to programming mode, please disconnect and correct!",
         {B({0x00}), B({0x00}), B({0x63})}},
        {"other", false, "USB Device present!, UsbPic absent, restart app!",
         {B({0x00}), B({0x00})}},
        {"silent", false, "USB Device present!, UsbPic absent, restart app!",
         {B({0x00}), B({0x00})}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        sim.Reset();
        // Each mode shapes the sign-on reply. garbage_first, progpic, other and silent send a
        // second 0x00 frame, and only a successful sign-on goes on to send 0x19.
        Set("signon.mode", c.mode);
        // Bytes of an earlier good sign-on must not be taken for this one.
        std::memcpy(InBuffer.data(), "USBPIC ", 7);
        tUSBbase d;
        EXPECT_EQ(d.OpenDriver(), c.result);
        EXPECT_EQ(d.GetStatusText(), c.status);
        // A failed sign-on still leaves the object opened, since its handle stays open.
        EXPECT_TRUE(d.IsOpened());
        EXPECT_EQ(sim.Frames(), c.frames);
        // The version number stays 0 when no version was read.
        EXPECT_DOUBLE_EQ(d.GetFirmwareVersionNumber(), c.result ? 1.004 : 0.0);
        d.Done();
    }
}

TEST_F(SignOnTest, NoDevice) {
    Set("device.count", "0");
    EXPECT_FALSE(device.OpenDriver());
    EXPECT_EQ(device.GetStatusText(), "USB Device not detected!");
    EXPECT_FALSE(device.IsOpened());
    // No device means no handle: the binding reports nothing open and no frame is sent, also for
    // the later Go.
    EXPECT_FALSE(UsbDeviceOpen());
    EXPECT_EQ(sim.FrameCount(), 0u);
    device.Go();
    EXPECT_EQ(sim.FrameCount(), 0u);
}

TEST_F(SignOnTest, TwelveDevicesTenListed) {
    Set("device.count", "12");
    EXPECT_TRUE(device.OpenDriver());
    // The count is the full 12, but only the first ten entries are listed.
    EXPECT_EQ(device.GetDeviceCount(), 12);
    for (int i = 0; i < 10; ++i) {
        EXPECT_NE(device.GetDeviceDescription(i), "") << i;
        EXPECT_NE(device.GetDeviceSerial(i), "") << i;
    }
    // Serial numbers differ per index, so the list is not one entry repeated.
    EXPECT_NE(device.GetDeviceSerial(9), device.GetDeviceSerial(0));
    EXPECT_THROW(device.GetDeviceDescription(10), std::out_of_range);
}

TEST_F(SignOnTest, ListFailureLeavesCountZeroAndSignsOn) {
    Set("device.list_fails", "1");
    // A failing list does not stop the sign-on; the count is then 0.
    EXPECT_TRUE(device.OpenDriver());
    EXPECT_EQ(device.GetDeviceCount(), 0);
}

// Switches LC_NUMERIC and the C++ global locale to German (decimal comma) for its lifetime.
class CommaLocale {
public:
    // Saves the current C numeric locale, LOCPATH and the C++ global locale, so the destructor can
    // put all three back.
    CommaLocale() : cpp_(std::locale()) {
        const char* old = std::setlocale(LC_NUMERIC, nullptr);
        // The text setlocale returns may be overwritten by its next call, so it is copied into a
        // string at once.
        oldC_ = old ? old : "C";
        const char* oldPath = getenv("LOCPATH");
        hadPath_ = oldPath != nullptr;
        if (hadPath_) oldPath_ = oldPath;
        // If the system has no German locale, a second try looks for one under
        // DEVICELINK_LOCALE_DIR through LOCPATH.
        if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) {
            setenv("LOCPATH", DEVICELINK_LOCALE_DIR, 1);
            std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
        }
        // A facet with a comma as the decimal point and a point as the thousands separator, laid
        // over the classic locale for the C++ side.
        struct Comma : std::numpunct<char> {
            char do_decimal_point() const override { return ','; }
            char do_thousands_sep() const override { return '.'; }
        };
        // The new locale takes ownership of the facet created with new.
        std::locale::global(std::locale(std::locale::classic(), new Comma));
    }
    ~CommaLocale() {
        std::setlocale(LC_NUMERIC, oldC_.c_str());
        // LOCPATH is removed again when it was unset before.
        if (hadPath_) setenv("LOCPATH", oldPath_.c_str(), 1);
        else unsetenv("LOCPATH");
        std::locale::global(cpp_);
    }
    // Looks only at the C locale's decimal point, not at the C++ global one.
    static bool CActive() { return std::string(std::localeconv()->decimal_point) == ","; }

private:
    std::locale cpp_;
    std::string oldC_, oldPath_;
    bool hadPath_ = false;
};

TEST_F(SignOnTest, VersionReadWithPointWhateverTheLocale) {
    // The same sign-ons run under a decimal point and under a decimal comma, and the version must
    // read as 1.004 both times.
    for (bool comma : {false, true}) {
        std::unique_ptr<CommaLocale> locale;
        if (comma) {
            locale = std::make_unique<CommaLocale>();
            // A missing German locale is reported here rather than letting the comma run pass
            // unchecked.
            EXPECT_TRUE(CommaLocale::CActive()) << "no German locale: install the locales package";
        }
        for (const char* mode : {"normal", "garbage_first"}) {
            SCOPED_TRACE(std::string(mode) + (comma ? " decimal comma" : " decimal point"));
            sim.Reset();
            Set("signon.mode", mode);
            tUSBbase d;
            ASSERT_TRUE(d.OpenDriver());
            EXPECT_DOUBLE_EQ(d.GetFirmwareVersionNumber(), 1.004);
            d.Done();
        }
    }
}

TEST_F(SignOnTest, AdcNormalInputsOnlyFromFirmware10035On) {
    const struct {
        const char* version;
        bool sent;
    } cases[] = {{"1.003", false}, {"1.004", true}, {"1.01", true}, {"2", true}, {"0.9", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        sim.Reset();
        Set("firmware.version", c.version);
        tUSBbase d;
        ASSERT_TRUE(d.OpenDriver());
        sim.ClearFrames();
        d.SetAdcNormalInputs();
        // Below the cut, nothing is sent and no failure is counted.
        EXPECT_EQ(sim.Frames(), c.sent ? std::vector<Bytes>{B({0x27})} : std::vector<Bytes>{});
        EXPECT_EQ(d.FailureCount(), 0u);
        d.Done();
    }
}

TEST_F(SignOnTest, VersionThatIsNotANumberRaisesAndStaysOpen) {
    // Texts that are not numbers raise EConvertError; these include a decimal comma, a second
    // point and inf.
    for (const char* version : {"1,004", "abc", "", "1.0.4", "v1.0", "inf"}) {
        SCOPED_TRACE(version);
        sim.Reset();
        Set("firmware.version", version);
        tUSBbase d;
        EXPECT_THROW(d.OpenDriver(), EConvertError);
        // The raise comes after the sign-on: the object stays opened with its present status and
        // still sends commands.
        EXPECT_TRUE(d.IsOpened());
        EXPECT_EQ(d.GetStatusText(), "Device present! (USBPIC)");
        sim.ClearFrames();
        d.Go();
        EXPECT_EQ(sim.Frames(), std::vector<Bytes>{B({0x14})});
        d.Done();
    }
    // Texts the device may send that are numbers.
    for (const char* version : {"2", "1.", ".5", "-1.2", "+1.25"}) {
        SCOPED_TRACE(version);
        sim.Reset();
        Set("firmware.version", version);
        tUSBbase d;
        EXPECT_NO_THROW(d.OpenDriver());
        d.Done();
    }
}

// ---------------------------------------------------------------------------
// Faults mended.

using MendedFaultTest = SimulatedDeviceTest;

// Every bad read is counted; a success is not. The device stays usable.
TEST_F(MendedFaultTest, FailureCounterCountsEveryBadRead) {
    // Each row names a fault key, the value that sets it and the value that clears it, the
    // operation that meets the fault and the failures it must add.
    const struct {
        const char* key;
        const char* value;
        const char* clear;
        std::function<void(tUSBbase&)> op;
        uint32_t count;
    } cases[] = {
        {"fault.ack", "missing", "ok", [](tUSBbase& d) { d.Go(); }, 1},
        {"fault.ack", "wrong", "ok", [](tUSBbase& d) { d.Stop(); }, 1},
        {"fault.short_reply", "1", "0", [](tUSBbase& d) { d.GetFirmwareVersion(); }, 1},
        {"fault.short_reply", "1", "0", [](tUSBbase& d) { d.GetProbeID(); }, 1},
        {"fault.short_block", "1000", "0",
         [](tUSBbase& d) {
             d.Go();
             Bytes b(1024);
             d.ReadDataBlock(b.data(), 1024);
         },
         1},
        // The page data and its acknowledge are both missing.
        {"fault.read_fails", "1", "0",
         [](tUSBbase& d) {
             uint8_t p[32];
             d.ReadPcbIDData(0, 32, p);
         },
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.value);
        // A fresh simulator and a fresh object for each row, so each starts at 0 failures.
        sim.Reset();
        tUSBbase d;
        ASSERT_TRUE(d.OpenDriver());
        EXPECT_EQ(d.FailureCount(), 0u);
        Set(c.key, c.value);
        c.op(d);
        EXPECT_EQ(d.FailureCount(), c.count);
        Set(c.key, c.clear);
        // After clearing, a command and a text reply must succeed without adding to the count.
        d.Stop();
        EXPECT_EQ(d.GetPcbID(), "A60504030201");
        EXPECT_EQ(d.FailureCount(), c.count) << "a success must not count";
        d.Done();
    }
}

// A reply whose last byte comes late must not shift every later reply: after
// the failure the receive side is purged before the next command.
TEST_F(MendedFaultTest, LateByteDoesNotShiftLaterReplies) {
    OpenSignedOn();
    Set("fault.late_byte", "1");
    const std::string version = device.GetFirmwareVersion();  // "1.00", the "4" comes late
    EXPECT_EQ(device.FailureCount(), 1u);
    EXPECT_EQ(device.GetStatusText(), "Incorrect number of bytes returned.");
    (void)version;

    // At most the next command may still see the straggler.
    device.Go();
    const uint32_t afterResync = device.FailureCount();
    // At most one more failure is allowed, because Go's acknowledge may still read the straggling
    // byte.
    EXPECT_LE(afterResync, 2u);
    device.Stop();
    EXPECT_EQ(device.GetFirmwareVersion(), "1.004");
    EXPECT_EQ(device.GetPcbID(), "A60504030201");
    uint8_t page[32];
    device.ReadPcbIDData(0, 32, page);
    device.SetAdcMUX(1);
    EXPECT_EQ(device.GetFirmwareVersion(), "1.004");
    // From here on every reply lines up, and nothing further is counted.
    EXPECT_EQ(device.FailureCount(), afterResync);
    // No reply byte is left waiting in the simulator.
    EXPECT_EQ(sim.PendingReplyBytes(), 0u);
}

// The late byte of an acknowledge, followed by text replies.
TEST_F(MendedFaultTest, LateAcknowledgeDoesNotShiftTextReplies) {
    OpenSignedOn();
    device.SetAdcActive(false);  // Go starts no sample data
    Set("fault.late_byte", "1");
    device.Go();
    EXPECT_EQ(device.GetStatusText(), "No ACK byte returned. (Go)");
    // This text reply may still meet the straggling acknowledge byte, and only one further failure
    // is allowed.
    device.GetFirmwareVersion();
    const uint32_t afterResync = device.FailureCount();
    EXPECT_LE(afterResync, 2u);
    EXPECT_EQ(device.GetPcbID(), "A60504030201");
    EXPECT_EQ(device.GetFirmwareVersion(), "1.004");
    device.Stop();
    EXPECT_EQ(device.FailureCount(), afterResync);
    EXPECT_EQ(sim.PendingReplyBytes(), 0u);
}

// A sign-on that failed leaves the handle open; it is closed at the end.
TEST_F(MendedFaultTest, HandleOfFailedSignOnIsClosedAtTheEnd) {
    Set("signon.mode", "silent");
    {
        tUSBbase d;
        EXPECT_FALSE(d.OpenDriver());
        EXPECT_TRUE(d.IsOpened());
        // The failed sign-on leaves one handle open in the simulator.
        EXPECT_EQ(sim.OpenHandles(), 1);
        d.Done();
        EXPECT_EQ(sim.OpenHandles(), 0);
        EXPECT_FALSE(UsbDeviceOpen());
    }
    {
        tUSBbase d;  // the destructor does the same
        EXPECT_FALSE(d.OpenDriver());
        EXPECT_EQ(sim.OpenHandles(), 1);
    }
    EXPECT_EQ(sim.OpenHandles(), 0);
    {
        tUSBbase d;  // and so does unloading the library at program end
        EXPECT_FALSE(d.OpenDriver());
        // Unloading closes the handle even while the object still exists.
        UnloadDriverLibrary();
        EXPECT_EQ(sim.OpenHandles(), 0);
    }
    // Loaded again for the rest of this test and for the fixture's TearDown.
    LoadDriverLibrary(NtVersion(5, 1), PROBESIM_LIBRARY_PATH);
    // A signed-on device closed by CloseDriver is closed once only.
    sim.Reset();
    {
        tUSBbase d;
        ASSERT_TRUE(d.OpenDriver());
        d.CloseDriver();
        EXPECT_EQ(sim.OpenHandles(), 0);
        tUSBbase other;
        ASSERT_TRUE(other.OpenDriver());
        // The binding holds one handle for the whole program, so a second close from d would reach
        // the handle that other opened.
        d.Done();  // must not close the other object's handle
        EXPECT_EQ(sim.OpenHandles(), 1);
        other.Done();
        EXPECT_EQ(sim.OpenHandles(), 0);
    }
}

// ---------------------------------------------------------------------------
// One thread at a time.

// An error box that stays open until the test lets it close.
class BlockingUi : public RecordingUi {
public:
    // Marks the box open and wakes the waiting test thread, then blocks until Release; the lock is
    // dropped before the base class records the text.
    void ErrorBox(const std::string& text) override {
        std::unique_lock<std::mutex> lock(m_);
        open_ = true;
        cv_.notify_all();
        // The predicate keeps a wakeup that comes before Release from ending the wait.
        cv_.wait(lock, [this] { return released_; });
        lock.unlock();
        RecordingUi::ErrorBox(text);
    }
    void WaitUntilOpen() {
        std::unique_lock<std::mutex> lock(m_);
        // Returns once ErrorBox has been entered, that is, once the other thread is inside the
        // device call.
        cv_.wait(lock, [this] { return open_; });
    }
    void Release() {
        std::lock_guard<std::mutex> lock(m_);
        // Set under the lock, so the waiting box cannot miss it.
        released_ = true;
        cv_.notify_all();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
    bool released_ = false;
};

TEST_F(SimulatedDeviceTest, OverlappingUseFromAnotherThreadThrows) {
    OpenSignedOn();
    BlockingUi blocking;
    device.SetUi(&blocking);
    device.SetShowErrors(true);
    // One missing acknowledge makes Go show an error box, which holds the worker thread inside Go.
    Set("fault.ack", "missing");
    Set("fault.ack_count", "1");

    std::thread worker([&] { device.Go(); });  // stays inside Go while its error box is open
    blocking.WaitUntilOpen();
    sim.ClearFrames();
    // Calls from this thread while Go is still running throw std::logic_error and send nothing.
    EXPECT_THROW(device.Stop(), std::logic_error);
    EXPECT_THROW(device.GetFirmwareVersion(), std::logic_error);
    EXPECT_EQ(sim.FrameCount(), 0u);
    blocking.Release();
    // The worker is joined before the device is used again from this thread.
    worker.join();

    // Free again once the other thread has left.
    device.Stop();
    EXPECT_EQ(sim.Frames(), std::vector<Bytes>{B({0x15})});
    EXPECT_EQ(blocking.Count(RecordingUi::Kind::Error), 1u);
    // The blocking UI is a local that ends with this test, so the device gets the fixture's UI
    // back before TearDown.
    device.SetUi(&ui);
}

}  // namespace
