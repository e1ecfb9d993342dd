/*
 * Turns each box into one line appended to the log file, answering confirmations yes and
 * cancelling input boxes; the file is opened and closed for every line.
 */
#include "dbservices/BoxLog.h"

#include <cstdio>

bool BoxLogUi::Confirm(const std::string& text) {
    Write("Confirm", text);
    return true;
}

bool BoxLogUi::ConfirmOkCancel(const std::string& text) {
    Write("ConfirmOkCancel", text);
    return true;
}

bool BoxLogUi::InputBox(const std::string& caption, const std::string& prompt, std::string&) {
    Write("Input", caption + ": " + prompt);
    return false;
}

void BoxLogUi::Write(const std::string& kind, const std::string& text) {
    std::string line = kind + ": ";
    for (char c : text) {
        // A text "a\r\nb" is written as "a\nb" with a literal backslash and n, so one box always
        // stays on one line.
        if (c == '\n') line += "\\n";
        else if (c != '\r') line += c;
    }
    line += '\n';
    if (std::FILE* f = std::fopen(path_.c_str(), "ab")) {
        std::fwrite(line.data(), 1, line.size(), f);
        std::fclose(f);
    }
}
