/*
 * Turns a failed output write into an EInOutError, with the system's reason when errno gives one.
 */
#include "lh5/StreamIo.h"

#include <cerrno>
#include <string>
#include <system_error>

#include "common/Errors.h"

void RaiseStreamWriteError(int Error) {
    std::string text = "Stream write error";
    if (Error != 0) text += ". " + std::generic_category().message(Error);
    throw EInOutError(text);
}

void WriteOrRaise(std::ostream& Out, const char* Data, std::streamsize Count) {
    // Cleared first, so that a failure which sets no errno adds no stale reason from an earlier
    // call.
    errno = 0;
    Out.write(Data, Count);
    if (!Out) RaiseStreamWriteError(errno);
}
