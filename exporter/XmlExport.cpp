/*
 * Keeps the tests of one export in sessionTestsData_ and mirrors them in the XML file. AddXmlRow
 * appends the row; then AppendInPlace adds only the new rows to the file written before, or
 * WriteWhole writes the padded packet anew. path_, file_, layout_, fileSize_ and rowsInFile_
 * describe that file and are relied on only while its size still equals fileSize_.
 */
#include "exporter/XmlExport.h"

#include <memory>

#include "common/Clock.h"
#include "exporter/ExportFiles.h"
#include "exporter/Writers.h"

namespace outwarder {

TXmlExport::TXmlExport(IClock& clock, const RegionalSettings& regional)
    : regional_(regional), xmlDataset1_(clock, regional) {
    // Nine string fields in the order of the values AddXmlRow appends; the sizes become the
    // packet's fieldsize attributes.
    const struct {
        const char* name;
        int size;
    } fields[] = {{"FamilyName", 20}, {"ForeName", 20},   {"IDnumber", 20},
                  {"TestType", 5},    {"Ear", 5},         {"Result", 15},
                  {"DateOfBirth", 12}, {"DateOfTest", 12}, {"TimeOfTest", 10}};
    for (const auto& f : fields) {
        TFieldDef def;
        def.name = f.name;
        def.type = TFieldType::ftString;
        def.size = f.size;
        sessionTestsData_.AddField(def);
    }
    xmlDataset1_.SetDataSet(&sessionTestsData_);
}

void TXmlExport::AddXmlRow(TTransferTarget& target, const tTestRecord& test,
                           const tPatientRecord& patient) {
    if (!sessionTestsData_.Active()) sessionTestsData_.Open();
    sessionTestsData_.AppendRecord({patient.FamilyName, patient.ForeName, patient.IDNumber,
                                    std::string("TEOAE"), test.Ear,
                                    std::string(ResultWord(test.StopReason)),
                                    DateToStr(patient.DateOfBirth, regional_),
                                    DateToStr(test.DateOfTest, regional_),
                                    TimeToStr(test.TimeOfTest, regional_)});
    const std::string path = target.PathFor(kXmlFile);
    // A path other than path_, for example after PathFor turned to the fallback, gets the whole
    // packet.
    if (path == path_) AppendInPlace();
    else WriteWhole(path);
}

void TXmlExport::WriteWhole(const std::string& path) {
    // Cleared first so that when building or replacing fails, the next test writes the whole
    // packet again instead of appending to a file of unknown content.
    path_.clear();
    file_.reset();
    TXMLDataset::Layout layout;
    const std::string packet = xmlDataset1_.PaddedPacket(layout);
    ReplaceFile(path, packet);
    path_ = path;
    layout_ = layout;
    fileSize_ = static_cast<long long>(packet.size());
    rowsInFile_ = sessionTestsData_.RecordCount();
}

void TXmlExport::AppendInPlace() {
    // A copy, because WriteWhole clears path_.
    const std::string path = path_;
    ExportFile::FileState state;
    if (file_) {
        state = file_->State();
        if (state.deleted) file_.reset();
    }
    if (!file_) {
        try {
            file_ = std::make_unique<ExportFile>(path, false);
        } catch (const EFileOpenError&) {
            WriteWhole(path);  // the file went away: written whole at the same place
            return;
        }
        state = file_->State();
    }
    ExportFile* file = file_.get();
    const auto tail = static_cast<long long>(layout_.tailOffset);
    // A size other than the one last written means the layout offsets no longer hold, so the whole
    // packet is rewritten.
    if (state.size != fileSize_) {
        WriteWhole(path);  // someone else changed the file
        return;
    }
    std::string rows;
    // Starting at rowsInFile_ also takes in rows whose earlier write failed.
    for (int r = rowsInFile_; r < sessionTestsData_.RecordCount(); ++r)
        rows += xmlDataset1_.RowText(r);
    try {
        file->WriteAt(tail, rows + TXMLDataset::Tail());
    } catch (...) {
        // Back to the packet as it was: its length and its closing lines.
        file->Truncate(fileSize_);
        file->WriteAt(tail, TXMLDataset::Tail());
        throw;
    }
    layout_.tailOffset += rows.size();
    fileSize_ += static_cast<long long>(rows.size());
    rowsInFile_ = sessionTestsData_.RecordCount();
    // The count line is rewritten after the rows, over the same 40 bytes, since the padded line
    // never changes length.
    file->WriteAt(static_cast<long long>(layout_.countLineOffset),
                  TXMLDataset::PaddedCountLine(rowsInFile_));
}

void TXmlExport::FinishExport() {
    file_.reset();
    if (path_.empty()) return;
    const std::string path = path_;
    // Cleared before saving, so a failed save leaves nothing for the next export to append to.
    path_.clear();
    xmlDataset1_.SaveToFile(path);
}

}  // namespace outwarder
