#pragma once
// The compressor component: checks the file names and compresses InputFile
// into a .cmp file (see lh.h), or in place when AllowOverride is set.
//
// File names are Windows-1252 text; they are compared without regard to
// letter case, but the files are always looked up by their real names.
#include <string>

#include "common/OwnedFile.h"

class IUiServices;

class TLHcompress {
public:
    // ui shows the messages of the name checks; it must outlive the component.
    explicit TLHcompress(IUiServices* Ui);

    const std::string& InputFile() const { return FInputFile; }
    // Takes the name only when a file of that name exists; otherwise the old
    // value stays.
    void SetInputFile(const std::string& Value);

    const std::string& OutputFile() const { return FOutputFile; }
    // While AllowOverride is true, stores "(not required)" whatever is given.
    void SetOutputFile(const std::string& Value);

    bool AllowOverride() const { return FAllowOverride; }
    // true also sets OutputFile to "(not required)"; false clears OutputFile
    // when it holds "(not required)".
    void SetAllowOverride(bool Value);

    // Checks the names (a failed check shows its message and touches no file)
    // and compresses. The compressed file holds the same data as its input and
    // gets no wider permissions. With AllowOverride the result is written to
    // "Temp.tmp" in the input's folder and then renamed over the input (for a
    // symbolic link: over the file it points to), with the input's owner and
    // mode; the input therefore stays as it was when anything fails. An input
    // whose size or last write changed while it was read is refused: the copy
    // would not be one state of it. Errors of the files and of the compression
    // are exceptions (EInOutError, ERangeError for an input of 2 GB or more),
    // and no output of a failed compression is left behind; no outcome is
    // reported on success. The new output file is locked as its owner's
    // (common/OwnedFile.h) from its creation until the component is destroyed
    // or compresses again, so that the caller can rename it before a clean-up
    // in another process could take it for a leftover.
    void Compress();

private:
    void CompressToNewFile();
    void CompressInPlace();

    IUiServices* FUi;
    std::string FInputFile;
    std::string FOutputFile;
    bool FAllowOverride = false;
    OwnedFile FOutputOwner;
};
