/*
 * Builds the XML data packet as text. BuildPacket writes the prolog, the datapacket line, one
 * fielddef per field and then one row per record, each field through AppendField, which escapes
 * attributes with Attr and puts text values in CDATA sections. SaveToFile and WriteDataPacket
 * produce the plain packet. PaddedPacket produces one whose recorddata line has a fixed length,
 * and it records in a Layout where that line and the closing lines begin, so that a caller can add
 * rows to a written file with RowText, PaddedCountLine and Tail. Field values are formatted with
 * packetSettings_, not with the caller's settings.
 */
#include "exporter/XMLDataset.h"

#include <charconv>

#include "common/Clock.h"
#include "common/Numeric.h"
#include "exporter/ExportFiles.h"
#include "exporter/XMLDatasetUtils.h"

namespace outwarder {

namespace {

void Line(std::string& out, const std::string& text) {
    out += text;
    out += "\r\n";
}

// Characters below 0x20 other than tab, CR and LF are not allowed in XML, and
// the five bytes that have no character in Windows-1252 (the encoding the file
// declares) would make the whole file unreadable: each becomes a blank.
char Allowed(char c) {
    const auto b = static_cast<unsigned char>(c);
    // Comparing the unsigned byte keeps bytes from 0x80 up from counting as control characters;
    // tab, CR and LF pass through.
    const bool control = b < 0x20 && c != '\t' && c != '\r' && c != '\n';
    const bool noCharacter = b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D;
    return control || noCharacter ? ' ' : c;
}

// Escapes the characters that would end or break a double-quoted attribute; the apostrophe stays
// because every attribute here is quoted with double quotes. For example a&b<c becomes
// a&amp;b&lt;c.
std::string Attr(const std::string& value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += Allowed(c); break;
        }
    }
    return out;
}

// Trimmed of characters up to 0x20 at both ends; a "]]>" inside would end
// the section, so it is split over two sections.
std::string CdataContent(const std::string& text) {
    // The trimmed range is found first, so control bytes and blanks at the edges are dropped
    // before any replacement; an all-blank value gives an empty result.
    size_t begin = 0, end = text.size();
    while (begin < end && static_cast<unsigned char>(text[begin]) <= 0x20) ++begin;
    while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 0x20) --end;
    std::string out;
    out.reserve(end - begin);
    for (size_t i = begin; i < end; ++i) {
        // Example: a]]>b becomes a]]]]><![CDATA[>b, the first section ending after a]] and the
        // second opening before the >. The i += 2 together with the loop's ++i steps over all
        // three characters.
        if (text[i] == ']' && text.compare(i, 3, "]]>") == 0) {
            out += "]]]]><![CDATA[>";
            i += 2;
            continue;
        }
        out += Allowed(text[i]);
    }
    return out;
}

// Values outside the five named kinds fall through the switch to unknown.
const char* KindName(TFieldKind kind) {
    switch (kind) {
        case TFieldKind::fkData: return "data";
        case TFieldKind::fkCalculated: return "calculated";
        case TFieldKind::fkLookup: return "lookup";
        case TFieldKind::fkInternalCalc: return "internalcalc";
        case TFieldKind::fkAggregate: return "aggregate";
    }
    return "unknown";
}

bool IsObjectField(TFieldType t) {
    return t == TFieldType::ftADT || t == TFieldType::ftArray || t == TFieldType::ftReference ||
           t == TFieldType::ftDataSet;
}

bool IsBinaryField(TFieldType t) { return t == TFieldType::ftBytes || t == TFieldType::ftVarBytes; }

// Types listed here, booleans included, are written as a value attribute; every other type gets a
// size attribute and CDATA content.
bool IsNumericField(TFieldType t) {
    switch (t) {
        case TFieldType::ftSmallint:
        case TFieldType::ftInteger:
        case TFieldType::ftWord:
        case TFieldType::ftFloat:
        case TFieldType::ftCurrency:
        case TFieldType::ftBCD:
        case TFieldType::ftAutoInc:
        case TFieldType::ftLargeint:
        case TFieldType::ftBoolean: return true;
        default: return false;
    }
}

const char* const kProlog = "<?xml version=\"1.0\" encoding=\"windows-1252\" standalone=\"yes\"?>";
const char* const kMetadata =
    "<metadata fielddefs=\"yes\" indexdefs=\"no\" recorddata=\"yes\" changes=\"yes\">";

// Leaves out the closing '>' so that it can be appended directly or after padding; for count 5 the
// text is 21 characters long.
std::string CountLine(int count) { return "<recorddata count=\"" + std::to_string(count) + "\""; }

// Blanks before the ">" up to the given length.
std::string Padded(std::string open, size_t length) {
    // For count 5 the 21-character line gets 18 blanks and then '>', 40 characters in all; a line
    // already 39 or more characters long gets only the '>'.
    if (open.size() + 1 < length) open.append(length - 1 - open.size(), ' ');
    return open + ">";
}

constexpr size_t kCountLineLength = 40;  // longer than any recorddata line

}  // namespace

// packetSettings_ is a copy of the regional settings, so time and date-time fields keep the
// regional long time; only the decimal separator and the short date form are overridden.
TXMLDataset::TXMLDataset(IClock& clock, const RegionalSettings& regional)
    : clock_(clock), packetSettings_(regional) {
    // The packet's own number and date forms.
    packetSettings_.decimalSeparator = '.';
    packetSettings_.shortDateFormat = "yyyy-mm-dd";
}

TMemoryTable& TXMLDataset::Table() const {
    if (dataSet_ == nullptr) throw EXmlDatasetError("Dataset not assigned");
    return *dataSet_;
}

const std::string& TXMLDataset::Tail() {
    static const std::string tail = "</recorddata>\r\n</datapacket>\r\n";
    return tail;
}

// The whole packet is built in memory before ReplaceFile, so an error while building leaves the
// file untouched; lastFileName_ is set even when the replace then fails.
void TXMLDataset::SaveToFile(const std::string& fileName) {
    Table();
    std::string packet;
    WriteDataPacket(&packet);
    lastFileName_ = fileName;
    ReplaceFile(fileName, packet);
}

// Table() runs first so that a missing data set is reported before a missing stream. stream_ is
// set only while BuildPacket runs, so that WriteLine reaches the caller's stream, and it is reset
// on the normal and the exceptional way out.
void TXMLDataset::WriteDataPacket(std::string* stream) {
    Table();
    if (stream == nullptr) throw EXmlDatasetError("Stream not assigned");
    stream_ = stream;
    try {
        BuildPacket(*stream, false, nullptr);
    } catch (...) {
        stream_ = nullptr;
        throw;
    }
    stream_ = nullptr;
}

void TXMLDataset::WriteLine(const std::string& text) {
    if (stream_ == nullptr) throw EXmlDatasetError("Stream not assigned");
    Line(*stream_, text);
}

std::string TXMLDataset::PaddedPacket(Layout& layout) {
    std::string out;
    BuildPacket(out, true, &layout);
    return out;
}

std::string TXMLDataset::PacketLine(TDateTime now) const {
    // One clock reading gives both the date and the time.
    const DateTimeFields f = DecodeDateTime(now);
    // "%3.3f" with "." whatever locale the program runs under.
    char version[32];
    // to_chars in fixed form with 3 decimals gives 2.000 whatever the locale; if it fails, the
    // version attribute stays empty.
    const auto [end, ec] = std::to_chars(version, version + sizeof version,
                                         static_cast<double>(FileVersion()),
                                         std::chars_format::fixed, 3);
    return std::string("<datapacket version=\"") +
           std::string(version, ec == std::errc() ? end : version) + "\" destination=\"" +
           Attr(tableName_) + "\" day=\"" + std::to_string(f.day) + "\" month=\"" +
           std::to_string(f.month) + "\" year=\"" + std::to_string(f.year) + "\" hour=\"" +
           std::to_string(f.hour) + "\" min=\"" + std::to_string(f.minute) + "\" sec=\"" +
           std::to_string(f.second) + "\" msec=\"" + std::to_string(f.millisecond) + "\"";
}

// For any int count the result is 40 characters, so rewriting it covers exactly the old line.
std::string TXMLDataset::PaddedCountLine(int count) {
    return Padded(CountLine(count), kCountLineLength);
}

void TXMLDataset::BuildPacket(std::string& out, bool padded, Layout* layout) {
    TMemoryTable& table = Table();
    const TDateTime now = clock_.Now();

    // The data set's state, put back on every way out.
    struct Restore {
        TMemoryTable& table;
        bool wasActive = table.Active();
        int bookmark = table.RecNo();
        bool controlsWereEnabled = !table.ControlsDisabled();
        ~Restore() {
            table.GotoRecord(bookmark);
            if (!wasActive) table.Close();
            if (controlsWereEnabled) table.EnableControls();
        }
    } restore{table};
    if (!restore.wasActive) table.Open();
    if (restore.controlsWereEnabled) table.DisableControls();

    const int records = table.RecordCount();
    const int fields = table.FieldCount();

    Line(out, kProlog);
    Line(out, PacketLine(now) + ">");
    Line(out, kMetadata);
    Line(out, "<fielddefs count=\"" + std::to_string(fields) + "\">");
    for (int i = 0; i < fields; ++i) {
        const TFieldDef& f = table.Field(i);
        Line(out, "<fielddef name=\"" + Attr(f.name) + "\" fieldkind=\"" + KindName(f.kind) +
                      "\" datatype=\"" + FieldTypeName(f.type) + "\" fieldsize=\"" +
                      std::to_string(num::Narrow<uint16_t>(f.size)) + "\" displaylabel=\"" +
                      Attr(f.Label()) + "\" editmask=\"" + Attr(f.editMask) +
                      "\" displaywidth=\"" + std::to_string(f.DisplayWidth()) +
                      "\" fieldindex=\"" + std::to_string(i) + "\" required=\"" +
                      (f.required ? "true" : "false") + "\" readonly=\"" +
                      (f.readOnly ? "true" : "false") + "\"/>");
    }
    Line(out, "</fielddefs>");
    Line(out, "<indexdefs count=\"0\">");
    Line(out, "</indexdefs>");
    Line(out, "</metadata>");
    // Byte offsets within out, each taken just before the line it locates.
    if (layout) layout->countLineOffset = out.size();
    Line(out, padded ? PaddedCountLine(records) : CountLine(records) + ">");
    // Each row is built for the record number at the cursor, so rows follow the table's order from
    // First to Eof.
    for (table.First(); !table.Eof(); table.Next()) AppendRecord(out, table.RecNo());
    if (layout) layout->tailOffset = out.size();
    out += Tail();
}

std::string TXMLDataset::RowText(int record) const {
    std::string out;
    AppendRecord(out, record);
    return out;
}

void TXMLDataset::AppendRecord(std::string& out, int record) const {
    Line(out, "<row>");
    for (int i = 0; i < Table().FieldCount(); ++i) AppendField(out, record, i);
    Line(out, "</row>");
}

void TXMLDataset::AppendField(std::string& out, int record, int field) const {
    const TMemoryTable& table = Table();
    const TFieldDef& f = table.Field(field);
    out += "<field name=\"";
    out += Attr(f.name);
    // A null value becomes size -1 with no content; it is checked before the type, so null object
    // or binary fields do not throw.
    if (table.IsNull(record, field)) {
        out += "\" size=\"-1\"/>\r\n";
        return;
    }
    if (IsObjectField(f.type)) throw EXmlDatasetError("ObjectFields are not handled!");
    if (IsBinaryField(f.type)) throw EXmlDatasetError("BinaryFields are not handled!");
    const std::string text = table.AsText(record, field, packetSettings_);
    if (IsNumericField(f.type)) {
        out += "\" value=\"";
        out += Attr(text);
        out += "\"/>\r\n";
        return;
    }
    // size is the byte length of the untrimmed text, even when the content below is trimmed or in
    // base64.
    out += "\" size=\"";
    out += std::to_string(text.size());
    out += "\">\r\n";
    // Empty text gives a size 0 element without a CDATA section.
    if (!text.empty()) {
        out += "<![CDATA[\r\n";
        // Base64 output holds only letters, digits, '+', '/' and '=', so it needs neither Allowed
        // nor the ]]> split.
        Line(out, encrypt_ ? MimeBase64(text) : CdataContent(text));
        out += "]]>\r\n";
    }
    out += "</field>\r\n";
}

std::string MimeBase64(const std::string& bytes) {
    static const char* const kDigits =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t column = 0;
    // A CR LF goes in only before a 77th character, so lines hold at most 76 characters and the
    // output never ends in a line break.
    auto put = [&](char c) {
        if (column == 76) {
            out += "\r\n";
            column = 0;
        }
        out += c;
        ++column;
    };
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                           static_cast<unsigned char>(bytes[i + 1]) << 8 |
                           static_cast<unsigned char>(bytes[i + 2]);
        put(kDigits[v >> 18 & 63]);
        put(kDigits[v >> 12 & 63]);
        put(kDigits[v >> 6 & 63]);
        put(kDigits[v & 63]);
    }
    // One byte left over gives two digits and ==, two bytes give three digits and one =. For 4
    // bytes the loop emits 4 digits and this part 4 more.
    if (i < bytes.size()) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        const bool two = i + 1 < bytes.size();
        if (two) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        put(kDigits[v >> 18 & 63]);
        put(kDigits[v >> 12 & 63]);
        put(two ? kDigits[v >> 6 & 63] : '=');
        put('=');
    }
    return out;
}

}  // namespace outwarder
