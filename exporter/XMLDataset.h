#pragma once
// The XML data packet writer: the field definitions and every record of a
// table as one XML data packet, read by systems outside this program.
//
// The packet is Windows-1252 text with CR LF line ends and declares that
// encoding. Numbers carry "." as decimal separator and date fields read
// yyyy-mm-dd whatever the regional settings; time and date-time fields keep
// the regional long time. Attribute values are escaped; characters below
// 0x20 other than tab, CR and LF become blanks. Any error while writing
// reaches the caller.
#include <stdexcept>
#include <string>

#include "common/DateTime.h"
#include "common/Regional.h"
#include "exporter/MemoryTable.h"

class IClock;

namespace outwarder {

class EXmlDatasetError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TXMLDataset {
public:
    TXMLDataset(IClock& clock, const RegionalSettings& regional);

    // Published properties. TableName and FileVersion take assignments without
    // effect: the packet's destination is always empty and its version "2.000".
    const std::string& TableName() const { return tableName_; }
    void SetTableName(const std::string&) {}
    float FileVersion() const { return 2.0f; }
    void SetFileVersion(float) {}
    TMemoryTable* DataSet() const { return dataSet_; }
    void SetDataSet(TMemoryTable* dataSet) { dataSet_ = dataSet; }
    // Text content as MIME base64 of the untrimmed value instead of trimmed text.
    bool Encrypt() const { return encrypt_; }
    void SetEncrypt(bool encrypt) { encrypt_ = encrypt; }

    // Writes the packet to the file: to a new file beside it first, which then
    // replaces it, so that a failure leaves the old file as it was. Raises
    // "Dataset not assigned" without a data set, EInOutError when the file
    // cannot be written.
    void SaveToFile(const std::string& fileName);
    const std::string& LastFileName() const { return lastFileName_; }

    // Appends the packet to the stream. Raises "Dataset not assigned" or, for
    // a missing stream, "Stream not assigned", both before anything is
    // written; "ObjectFields are not handled!" and "BinaryFields are not
    // handled!" for a non-null value of such a field. The data set's open
    // state, current record and controls are put back on every way out.
    void WriteDataPacket(std::string* stream);
    // Appends the text and CR LF to the stream of the running WriteDataPacket.
    void WriteLine(const std::string& text);

    // Where the lines that change with each record stand in a padded packet,
    // so that the file can grow one record at a time.
    struct Layout {
        size_t countLineOffset = 0;  // "<recorddata count=...>"
        size_t tailOffset = 0;       // "</recorddata>": the next record goes here
    };
    // The packet whose recorddata line carries spare blanks before its ">",
    // so that it keeps its length when rewritten.
    std::string PaddedPacket(Layout& layout);
    // The padded recorddata line for a record count, without line end.
    static std::string PaddedCountLine(int count);
    // The <row> ... </row> lines of one record.
    std::string RowText(int record) const;
    // The two closing lines.
    static const std::string& Tail();

private:
    void BuildPacket(std::string& out, bool padded, Layout* layout);
    std::string PacketLine(TDateTime now) const;
    void AppendRecord(std::string& out, int record) const;
    void AppendField(std::string& out, int record, int field) const;
    TMemoryTable& Table() const;

    IClock& clock_;
    RegionalSettings packetSettings_;
    std::string tableName_;
    TMemoryTable* dataSet_ = nullptr;
    bool encrypt_ = false;
    std::string lastFileName_;
    std::string* stream_ = nullptr;
};

// MIME base64 (RFC 2045) in lines of 76 characters separated by CR LF.
std::string MimeBase64(const std::string& bytes);

}  // namespace outwarder
