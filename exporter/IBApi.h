#pragma once
// The re-export utility's database helpers: the server start on the 9x
// family and the SQL texts of dates and times.
#include "common/DateTime.h"
#include "common/Regional.h"

#include <string>

class IClock;

namespace outwarder {

class ISystemPlatform;

// The server program's process name, upper-cased.
inline constexpr const char* kServerProcessName = "IBSERVER.EXE";

class TIButils {
public:
    TIButils(ISystemPlatform& platform, IClock& clock) : platform_(platform), clock_(clock) {}

    // Starts the server program from the "bin" folder below its installation
    // folder on the 9x family, without waiting for it, then waits 200 ms
    // (also when nothing was started). Returns at once on the NT family. When
    // the installation folder is unknown nothing is started.
    void StartServer();

    // "dd/mmm/yy" with English month abbreviations and the regional date
    // separator, whatever the regional month names.
    static std::string DateToSQL(TDateTime x, const RegionalSettings& rs);
    // "HH:mm:ss", 24-hour clock, the regional time separator.
    static std::string TimeToSQL(TDateTime x, const RegionalSettings& rs);
    // DateToSQL, a blank, TimeToSQL: 05/Mar/04 14:07:09.
    static std::string DateTimeToSQL(TDateTime x, const RegionalSettings& rs);

private:
    ISystemPlatform& platform_;
    IClock& clock_;
};

}  // namespace outwarder
