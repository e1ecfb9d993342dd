#pragma once
// The measurement-choice dialog: a non-visual component that shows a small
// modal form with one radio button per choice and returns the index chosen.
#include <QObject>
#include <string>
#include <vector>

class TRadioDialog : public QObject {
    Q_OBJECT
public:
    // A widget owner also parents the form while it is shown.
    explicit TRadioDialog(QObject* owner = nullptr);

    // Properties, read and written directly (Windows-1252 texts).
    std::string CaptionText;   // caption of the form; empty keeps "Select option"
    std::string Items;         // the choices, one per line (lines end at CR, LF or CR LF)
    std::string ItemsCaption;  // caption of the radio group; empty keeps "Options"
    int FormHeight = 0;        // client height of the form; 0 keeps the designed 142

    // Shows the form modally with the first choice selected and returns the
    // index of the choice confirmed with OK, or -1 when Items is empty
    // (nothing is shown) or the form is cancelled or closed. The form exists
    // only during the call.
    int Execute();
};

// The lines of a text as a string list takes them: a line ends at CR, LF or
// CR LF, a final line break starts no further line, and the text ends at a
// NUL byte.
std::vector<std::string> SplitLines(const std::string& text);
