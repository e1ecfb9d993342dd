#pragma once
// The XML export: every test exported in this run is a row of the in-memory
// table SessionTestsData, and "Mireldatests.xml" holds them all as one XML
// data packet.
//
// During an export the file is valid after every test and grows at a cost
// linear in the rows added: the first test of an export writes the whole
// packet (through a new file that replaces the old one), each further test
// writes its row in place before the closing lines and rewrites the record
// count in the head (its spare blanks keep the line's length). After the
// export the whole packet is written once more, with the time of that write
// and without the spare blanks, again through a new file.
#include <memory>
#include <string>

#include "common/Regional.h"
#include "exporter/ExportFiles.h"
#include "exporter/MemoryTable.h"
#include "exporter/Records.h"
#include "exporter/XMLDataset.h"

class IClock;

namespace outwarder {

class TTransferTarget;

class TXmlExport {
public:
    TXmlExport(IClock& clock, const RegionalSettings& regional);
    TXmlExport(const TXmlExport&) = delete;
    TXmlExport& operator=(const TXmlExport&) = delete;

    TMemoryTable& SessionTestsData() { return sessionTestsData_; }
    TXMLDataset& XMLDataset1() { return xmlDataset1_; }

    // Adds the test as a row (its dates and time in the regional forms) and
    // brings the file at the transfer path up to date. A row whose file write
    // failed stays in the table and is written with the next one.
    void AddXmlRow(TTransferTarget& target, const tTestRecord& test,
                   const tPatientRecord& patient);

    // The end of an export: the file of this export written whole in the
    // packet's own form. Nothing happens when the export wrote no XML row.
    void FinishExport();

private:
    void WriteWhole(const std::string& path);
    void AppendInPlace();

    RegionalSettings regional_;
    TMemoryTable sessionTestsData_;
    TXMLDataset xmlDataset1_;

    // The file this export writes in place; empty when there is none yet.
    std::string path_;
    // That file, kept open from one test to the next.
    std::unique_ptr<ExportFile> file_;
    TXMLDataset::Layout layout_;
    long long fileSize_ = 0;
    int rowsInFile_ = 0;
};

}  // namespace outwarder
