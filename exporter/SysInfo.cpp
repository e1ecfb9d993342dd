/*
 * Tells whether a named process runs by scanning a process list refilled on every call. The list
 * comes from the platform's snapshot only off the NT family and is empty otherwise.
 */
#include "exporter/SysInfo.h"

#include "common/AnsiText.h"

namespace outwarder {

const std::vector<std::string>& TSystemInfo::GetProcessList() {
    processList_.clear();
    if (!platform_.IsNtFamily()) processList_ = platform_.ProcessSnapshot();
    return processList_;
}

bool TSystemInfo::IsProcessRunning(const std::string& name) {
    for (const std::string& entry : GetProcessList()) {
        const size_t slash = entry.find_last_of("\\/");
        if (AsciiUpperCase(slash == std::string::npos ? entry : entry.substr(slash + 1)) == name)
            return true;
    }
    return false;
}

}  // namespace outwarder
