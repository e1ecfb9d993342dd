#include "exporter/IBApi.h"

#include "common/Clock.h"
#include "exporter/SysInfo.h"

namespace outwarder {

void TIButils::StartServer() {
    if (platform_.IsNtFamily()) return;
    std::string folder;
    if (const auto root = platform_.ServerRootDirectory()) {
        folder = *root;
        if (!folder.empty()) {
            const char last = folder.back();
            folder += (last == '\\' || last == '/') ? "bin" : "/bin";
        }
    }
    // An unknown installation folder would make the program look for the
    // server at the root of the drive: nothing is started then.
    if (!folder.empty() && platform_.FileExists(folder + "/IBserver.exe"))
        platform_.StartProgram(folder + "/IBserver");
    clock_.Sleep(200);
}

std::string TIButils::DateToSQL(TDateTime x, const RegionalSettings& rs) {
    return FormatDateTime("dd/mmm/yy", x, rs);
}

std::string TIButils::TimeToSQL(TDateTime x, const RegionalSettings& rs) {
    return FormatDateTime("hh:nn:ss", x, rs);
}

std::string TIButils::DateTimeToSQL(TDateTime x, const RegionalSettings& rs) {
    return DateToSQL(x, rs) + " " + TimeToSQL(x, rs);
}

}  // namespace outwarder
