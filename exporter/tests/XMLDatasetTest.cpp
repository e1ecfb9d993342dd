// The XML data packet writer: the packet's text to the character, the cases of
// the field kinds, and xmllint reading what it writes.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "ExporterTestSupport.h"
#include "exporter/XMLDataset.h"
#include "exporter/XMLDatasetUtils.h"
#include "exporter/XmlExport.h"

namespace outwarder::test {
namespace {

namespace fs = std::filesystem;

// Builds a field definition from a name, a type and a size, which defaults to 0.
TFieldDef Def(const std::string& name, TFieldType type, int size = 0) {
    TFieldDef d;
    d.name = name;
    d.type = type;
    d.size = size;
    return d;
}

// The C library's locale of the program (LC_ALL "" at start) set to Italian,
// whose decimal separator is a comma: compiled with localedef into a scratch
// folder, so that it needs no locale installed on the machine; the previous
// locale is put back at the end.
class CommaLocale {
public:
    // saved_ copies the locale name before anything changes it, because the string setlocale
    // returns may be overwritten by later calls.
    CommaLocale() : saved_(std::setlocale(LC_ALL, nullptr)) {
        // localedef compiles the Italian UTF-8 locale into the scratch folder; setting LOCPATH
        // then makes the C library look for locales there.
        const fbtest::RunResult r =
            fbtest::Run({"localedef", "-i", "it_IT", "-f", "UTF-8", dir_.File("it_IT.UTF-8")});
        EXPECT_EQ(r.exitCode, 0) << r.output;
        const char* path = std::getenv("LOCPATH");
        if (path) savedPath_ = path;
        ::setenv("LOCPATH", dir_.Path().c_str(), 1);
        // set_ stays false if the locale could not be loaded; the test asserts it before going on.
        set_ = std::setlocale(LC_ALL, "it_IT.UTF-8") != nullptr;
    }
    ~CommaLocale() {
        // The locale is put back first, then LOCPATH, which is unset if it was absent before. dir_
        // is a member, so it is destroyed after this body: the folder goes only once its locale is
        // no longer in use.
        std::setlocale(LC_ALL, saved_.c_str());
        if (savedPath_) ::setenv("LOCPATH", savedPath_->c_str(), 1);
        else ::unsetenv("LOCPATH");
    }
    bool Set() const { return set_; }

private:
    std::string saved_;
    std::optional<std::string> savedPath_;
    fbtest::ScratchDir dir_;
    bool set_ = false;
};

class PacketTest : public ::testing::Test {
protected:
    // The lines of the packet written for the table.
    std::vector<std::string> Packet(TMemoryTable& table, const RegionalSettings& rs = Regional("de")) {
        // The writer takes the packet time from the fixture's pinned clock.
        TXMLDataset writer(clock, rs);
        writer.SetDataSet(&table);
        std::string out;
        writer.WriteDataPacket(&out);
        EXPECT_EQ(out.substr(out.size() - 2), "\r\n");
        return Lines(out);
    }
    // The lines of the one record's one field.
    std::vector<std::string> FieldLines(TFieldType type, TFieldValue value, int size = 0) {
        TMemoryTable table;
        table.AddField(Def("F", type, size));
        table.AppendRecord({std::move(value)});
        const auto lines = Packet(table);
        // Keeps the lines strictly between <row> and </row>, which are the field elements of the
        // only record.
        const auto row = std::find(lines.begin(), lines.end(), "<row>");
        const auto end = std::find(lines.begin(), lines.end(), "</row>");
        return {row + 1, end};
    }

    // Gives day 5, month 3, hour 9, min 7, sec 3 and msec 45 in the packet head, with no leading
    // zeros.
    FakeClock clock{EncodeDateTime(2004, 3, 5, 9, 7, 3, 45)};
};

TEST_F(PacketTest, EmptyTableGivesTheHeadTheFieldDefinitionsAndNoRows) {
    // The session table has nine string fields with indexes 0 to 8, each with a displaywidth equal
    // to its fieldsize; the empty table still writes the index and record sections, with counts of
    // 0.
    TXmlExport xml(clock, Regional("de"));
    const std::vector<std::string> expected = {
        "<?xml version=\"1.0\" encoding=\"windows-1252\" standalone=\"yes\"?>",
        "<datapacket version=\"2.000\" destination=\"\" day=\"5\" month=\"3\" year=\"2004\" "
        "hour=\"9\" min=\"7\" sec=\"3\" msec=\"45\">",
        "<metadata fielddefs=\"yes\" indexdefs=\"no\" recorddata=\"yes\" changes=\"yes\">",
        "<fielddefs count=\"9\">",
        "<fielddef name=\"FamilyName\" fieldkind=\"data\" datatype=\"string\" fieldsize=\"20\" "
        "displaylabel=\"FamilyName\" editmask=\"\" displaywidth=\"20\" fieldindex=\"0\" "
        "required=\"false\" readonly=\"false\"/>",
        "<fielddef name=\"ForeName\" fieldkind=\"data\" datatype=\"string\" fieldsize=\"20\" "
        "displaylabel=\"ForeName\" editmask=\"\" displaywidth=\"20\" fieldindex=\"1\" "
        "required=\"false\" readonly=\"false\"/>",
        "<fielddef name=\"IDnumber\" fieldkind=\"data\" datatype=\"string\" fieldsize=\"20\" "
        "displaylabel=\"IDnumber\" editmask=\"\" displaywidth=\"20\" fieldindex=\"2\" "
        "required=\"false\" readonly=\"false\"/>",
        "<fielddef name=\"TestType\" fieldkind=\"data\" datatype=\"string\" fieldsize=\"5\" "
        "displaylabel=\"TestType\" editmask=\"\" displaywidth=\"5\" fieldindex=\"3\" "
        "required=\"false\" readonly=\"false\"/>",
        "<fielddef name=\"Ear\" fieldkind=\"data\" datatype=\"string\" fieldsize=\"5\" "
        "displaylabel=\"Ear\" editmask=\"\" displaywidth=\"5\" fieldindex=\"4\" "
        "required=\"false\" readonly=\"false\"/>",
        "<fielddef name=\"Result\" fieldkind=\"data\" datatype=\"string\" fieldsize=\"15\" "
        "displaylabel=\"Result\" editmask=\"\" displaywidth=\"15\" fieldindex=\"5\" "
        "required=\"false\" readonly=\"false\"/>",
        "<fielddef name=\"DateOfBirth\" fieldkind=\"data\" datatype=\"string\" fieldsize=\"12\" "
        "displaylabel=\"DateOfBirth\" editmask=\"\" displaywidth=\"12\" fieldindex=\"6\" "
        "required=\"false\" readonly=\"false\"/>",
        "<fielddef name=\"DateOfTest\" fieldkind=\"data\" datatype=\"string\" fieldsize=\"12\" "
        "displaylabel=\"DateOfTest\" editmask=\"\" displaywidth=\"12\" fieldindex=\"7\" "
        "required=\"false\" readonly=\"false\"/>",
        "<fielddef name=\"TimeOfTest\" fieldkind=\"data\" datatype=\"string\" fieldsize=\"10\" "
        "displaylabel=\"TimeOfTest\" editmask=\"\" displaywidth=\"10\" fieldindex=\"8\" "
        "required=\"false\" readonly=\"false\"/>",
        "</fielddefs>",
        "<indexdefs count=\"0\">",
        "</indexdefs>",
        "</metadata>",
        "<recorddata count=\"0\">",
        "</recorddata>",
        "</datapacket>",
    };
    EXPECT_EQ(Packet(xml.SessionTestsData()), expected);
}

TEST_F(PacketTest, FieldElementsByKindOfField) {
    const std::string cdata = "<![CDATA[";
    const struct {
        const char* what;
        TFieldType type;
        TFieldValue value;
        std::vector<std::string> lines;
    } cases[] = {
        {"blanks round a text", TFieldType::ftString, std::string("  AB  "),
         {"<field name=\"F\" size=\"6\">", cdata, "AB", "]]>", "</field>"}},
        {"blanks only", TFieldType::ftString, std::string("   "),
         {"<field name=\"F\" size=\"3\">", cdata, "", "]]>", "</field>"}},
        {"empty text", TFieldType::ftString, std::string(""),
         {"<field name=\"F\" size=\"0\">", "</field>"}},
        {"section end inside", TFieldType::ftMemo, std::string("a]]>b"),
         {"<field name=\"F\" size=\"5\">", cdata, "a]]]]><![CDATA[>b", "]]>", "</field>"}},
        {"control characters", TFieldType::ftString, std::string("a\x01" "b\tc\x1F" "d"),
         {"<field name=\"F\" size=\"7\">", cdata, "a b\tc d", "]]>", "</field>"}},
        {"bytes with no character in the file's encoding", TFieldType::ftString,
         std::string("\x81" "e\x8D\x8F\x90\x9D\xE9"),
         {"<field name=\"F\" size=\"7\">", cdata, " e    \xE9", "]]>", "</field>"}},
        {"null text", TFieldType::ftString, std::monostate{}, {"<field name=\"F\" size=\"-1\"/>"}},
        {"null object field", TFieldType::ftADT, std::monostate{},
         {"<field name=\"F\" size=\"-1\"/>"}},
        {"null binary field", TFieldType::ftBytes, std::monostate{},
         {"<field name=\"F\" size=\"-1\"/>"}},
        {"float under a decimal comma", TFieldType::ftFloat, 2.5, {"<field name=\"F\" value=\"2.5\"/>"}},
        {"large float", TFieldType::ftFloat, 1e20, {"<field name=\"F\" value=\"1E20\"/>"}},
        {"integer", TFieldType::ftInteger, int64_t{-42}, {"<field name=\"F\" value=\"-42\"/>"}},
        {"Boolean", TFieldType::ftBoolean, int64_t{1}, {"<field name=\"F\" value=\"True\"/>"}},
        {"date", TFieldType::ftDate, EncodeDate(2004, 3, 5),
         {"<field name=\"F\" size=\"10\">", cdata, "2004-03-05", "]]>", "</field>"}},
        {"date-time keeps the regional long time", TFieldType::ftDateTime,
         EncodeDateTime(2004, 3, 5, 14, 7, 9, 0),
         {"<field name=\"F\" size=\"19\">", cdata, "2004-03-05 14:07:09", "]]>", "</field>"}},
        {"date-time at midnight", TFieldType::ftDateTime, EncodeDate(2004, 3, 5),
         {"<field name=\"F\" size=\"10\">", cdata, "2004-03-05", "]]>", "</field>"}},
        {"time", TFieldType::ftTime, EncodeTime(7, 8, 9, 0),
         {"<field name=\"F\" size=\"8\">", cdata, "07:08:09", "]]>", "</field>"}},
    };
    // Across the cases, text is trimmed but size gives the untrimmed length. An empty string
    // writes no CDATA section, while a null value of any kind writes a self-closing element with
    // size -1. "]]>" is split across two CDATA sections, control characters other than tab become
    // blanks, floats use a point under the German settings, and a date-time at midnight keeps only
    // its date, with size 10.
    for (const auto& c : cases) EXPECT_EQ(FieldLines(c.type, c.value), c.lines) << c.what;
}

TEST_F(PacketTest, NumbersWithAPointUnderADecimalCommaLocale) {
    TMemoryTable table;
    table.AddField(Def("F", TFieldType::ftFloat));
    // The records are added before the locale changes, so only the writing runs under the decimal
    // comma.
    for (double v : {2.5, -0.125, 1e20, 1.5e-7}) table.AppendRecord({v});
    const CommaLocale locale;
    ASSERT_TRUE(locale.Set());
    // Confirms that the C library itself now formats numbers with a comma.
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    for (const char* regional : {"de", "us"}) {
        const auto lines = Packet(table, Regional(regional));
        ASSERT_GT(lines.size(), 2u);
        // The version 2.000 in the packet head must also come out with a point.
        EXPECT_EQ(lines[1].rfind("<datapacket version=\"2.000\" destination=", 0), 0u) << lines[1];
        std::vector<std::string> values;
        for (const auto& l : lines)
            if (l.rfind("<field ", 0) == 0) values.push_back(l);
        EXPECT_EQ(values, (std::vector<std::string>{"<field name=\"F\" value=\"2.5\"/>",
                                                    "<field name=\"F\" value=\"-0.125\"/>",
                                                    "<field name=\"F\" value=\"1E20\"/>",
                                                    "<field name=\"F\" value=\"1.5E-7\"/>"}))
            << regional;
    }
}

TEST_F(PacketTest, ErrorsReachTheCallerAndTheTableIsPutBack) {
    struct Case {
        const char* what;
        TFieldType type;
        TFieldValue value;
        const char* message;
    };
    // Non-null values of these kinds raise errors, while null values of object and binary kinds
    // were written without error in the field-kind cases.
    for (const Case& c : {Case{"object field", TFieldType::ftArray, std::string("x"),
                               "ObjectFields are not handled!"},
                          Case{"binary field", TFieldType::ftVarBytes, std::string("x"),
                               "BinaryFields are not handled!"}}) {
        TMemoryTable table;
        table.AddField(Def("F", c.type));
        table.AppendRecord({c.value});
        table.AppendRecord({std::monostate{}});
        // The table is moved to record 1 before the write, so the checks after it show that the
        // position is put back.
        table.GotoRecord(1);
        TXMLDataset writer(clock, Regional("de"));
        writer.SetDataSet(&table);
        std::string out;
        try {
            writer.WriteDataPacket(&out);
            ADD_FAILURE() << c.what << ": no error";
        } catch (const EXmlDatasetError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        EXPECT_EQ(table.RecNo(), 1) << c.what;
        EXPECT_FALSE(table.Active()) << c.what;
        EXPECT_FALSE(table.ControlsDisabled()) << c.what;
    }

    TXMLDataset writer(clock, Regional("de"));
    ProgramFolder dir;
    const std::string file = dir.Transfer() + "x.xml";
    // With no data set, the writer throws before any file is created.
    EXPECT_THROW(writer.SaveToFile(file), EXmlDatasetError);  // no data set
    EXPECT_FALSE(FileExists(file));
    TMemoryTable table;
    writer.SetDataSet(&table);
    EXPECT_THROW(writer.WriteDataPacket(nullptr), EXmlDatasetError);
    // WriteLine is only valid while a packet is being written.
    EXPECT_THROW(writer.WriteLine("x"), EXmlDatasetError);  // outside a packet
}

TEST_F(PacketTest, PropertiesWithoutEffectStateRestoredAndEncryptedContent) {
    TMemoryTable table;
    // The field name holds an ampersand and double quotes, which must be escaped in the attribute.
    table.AddField(Def("Name & \"Co\"", TFieldType::ftString, 200));
    // The value has blanks on both sides and bytes above 0x7F, which must pass through unchanged.
    table.AppendRecord({std::string("  M\xFCller \x80 ")});
    table.AppendRecord({std::string(60, 'A')});
    table.GotoRecord(1);
    ASSERT_FALSE(table.Active());
    TXMLDataset writer(clock, Regional("us"));
    writer.SetDataSet(&table);
    writer.SetFileVersion(3);
    writer.SetTableName("tests");
    // Neither setter has any effect: the version stays 2.0 and the table name stays empty.
    EXPECT_EQ(writer.FileVersion(), 2.0f);
    EXPECT_EQ(writer.TableName(), "");

    ProgramFolder dir;
    const std::string file = dir.Transfer() + "packet.xml";
    writer.SaveToFile(file);
    EXPECT_EQ(writer.LastFileName(), file);
    EXPECT_FALSE(table.Active());  // closed before, closed after
    EXPECT_EQ(table.RecNo(), 1);
    const std::string text = ReadFileBytes(file);
    EXPECT_NE(text.find("version=\"2.000\" destination=\"\""), std::string::npos);
    EXPECT_NE(text.find("<fielddef name=\"Name &amp; &quot;Co&quot;\""), std::string::npos);
    // The trimmed value sits on its own line inside the CDATA section, with its bytes unchanged.
    EXPECT_NE(text.find("\r\nM\xFCller \x80\r\n"), std::string::npos);
    const Output lint = XmlLint(file);
    EXPECT_EQ(lint.exitCode, 0) << lint.text;

    // With encryption set, each value is written as MIME base64 of its untrimmed bytes.
    writer.SetEncrypt(true);
    const auto lines = Lines([&] {
        std::string out;
        writer.WriteDataPacket(&out);
        return out;
    }());
    // The untrimmed value in base64, 76 characters a line.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "ICBN/GxsZXIggCA="), lines.end());
    // 60 bytes of A give 60 / 3 × 4 = 80 base64 characters: 76 on the first line and 4 on the
    // next.
    const std::string a60 =
        "QUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFB";
    const auto at = std::find(lines.begin(), lines.end(), a60);
    ASSERT_NE(at, lines.end());
    EXPECT_EQ(*(at + 1), "QUFB");  // 80 characters in all
    // Two bytes are padded with one =, and an empty input gives an empty output.
    EXPECT_EQ(MimeBase64("AB"), "QUI=");
    EXPECT_EQ(MimeBase64(""), "");
}

// A clock that moves past midnight between two readings.
class MidnightClock : public IClock {
public:
    TDateTime Now() override {
        // Only the first call, when readings is still 0, returns the 2004 time; every later call
        // returns midnight on 1 January 2005.
        return readings++ == 0 ? EncodeDateTime(2004, 12, 31, 23, 59, 59, 999)
                               : EncodeDate(2005, 1, 1);
    }
    void Sleep(uint32_t) override {}
    int readings = 0;
};

TEST(PacketTimeTest, DateAndTimeOfThePacketFromOneClockReading) {
    MidnightClock clock;
    TMemoryTable table;
    TXMLDataset writer(clock, Regional("de"));
    writer.SetDataSet(&table);
    std::string out;
    writer.WriteDataPacket(&out);
    // One reading supplies the whole head, so the date and the time come from the same instant; a
    // second reading would put 1 January next to 23:59:59.
    EXPECT_EQ(clock.readings, 1);
    EXPECT_NE(out.find("day=\"31\" month=\"12\" year=\"2004\" hour=\"23\" min=\"59\" sec=\"59\" "
                       "msec=\"999\""),
              std::string::npos);
}

TEST(FieldTypeNameTest, EveryTypeHasItsWord) {
    const std::pair<TFieldType, const char*> cases[] = {
        {TFieldType::ftUnknown, "unknown"},       {TFieldType::ftString, "string"},
        {TFieldType::ftSmallint, "smallint"},     {TFieldType::ftInteger, "integer"},
        {TFieldType::ftWord, "word"},             {TFieldType::ftBoolean, "boolean"},
        {TFieldType::ftFloat, "float"},           {TFieldType::ftCurrency, "currency"},
        {TFieldType::ftBCD, "bcd"},               {TFieldType::ftDate, "date"},
        {TFieldType::ftTime, "time"},             {TFieldType::ftDateTime, "datetime"},
        {TFieldType::ftBytes, "bytes"},           {TFieldType::ftVarBytes, "varbytes"},
        {TFieldType::ftAutoInc, "autoinc"},       {TFieldType::ftBlob, "blob"},
        {TFieldType::ftMemo, "memo"},             {TFieldType::ftGraphic, "graphic"},
        {TFieldType::ftFmtMemo, "fmtmemo"},       {TFieldType::ftParadoxOle, "paradoxole"},
        {TFieldType::ftDBaseOle, "dbaseole"},     {TFieldType::ftTypedBinary, "typedbinary"},
        {TFieldType::ftCursor, "cursor"},         {TFieldType::ftFixedChar, "fixedchar"},
        {TFieldType::ftWideString, "string"},     {TFieldType::ftLargeint, "largeint"},
        {TFieldType::ftADT, "adt"},               {TFieldType::ftArray, "array"},
        {TFieldType::ftReference, "reference"},   {TFieldType::ftDataSet, "dataset"},
        {static_cast<TFieldType>(99), "unknown"},
    };
    // ftWideString shares the word "string" with ftString, and 99, outside the enumeration, falls
    // back to "unknown".
    for (const auto& [type, word] : cases) EXPECT_STREQ(FieldTypeName(type), word);
}

}  // namespace
}  // namespace outwarder::test
