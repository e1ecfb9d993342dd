/*
 * Splits the Items text into lines and shows them on a TRadioDialogForm that lives on the stack,
 * returning the checked index after OK.
 */
#include "workbench/RadioDialogObj.h"

#include <QGroupBox>
#include <QWidget>
#include <algorithm>

#include "common_qt/QtText.h"
#include "workbench/RadioDialogForm.h"
#include "common_qt/WindowPlacement.h"

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    const std::size_t end = std::min(text.find('\0'), text.size());
    std::size_t at = 0;
    while (at < end) {
        const std::size_t start = at;
        while (at < end && text[at] != '\r' && text[at] != '\n') ++at;
        lines.push_back(text.substr(start, at - start));
        // CR LF counts as one break, LF CR as two with an empty line between; "a\r\nb\n\nc" gives
        // "a", "b", "" and "c".
        if (at < end && text[at] == '\r') ++at;
        if (at < end && text[at] == '\n') ++at;
    }
    return lines;
}

TRadioDialog::TRadioDialog(QObject* owner) : QObject(owner) {}

int TRadioDialog::Execute() {
    if (Items.empty()) return -1;
    QWidget* owner = parent() && parent()->isWidgetType() ? static_cast<QWidget*>(parent()) : nullptr;
    TRadioDialogForm form(owner);
    if (!CaptionText.empty()) form.setWindowTitle(FromAnsi(CaptionText));
    form.SetItems(SplitLines(Items));
    if (!ItemsCaption.empty()) form.RadioGroup1->setTitle(FromAnsi(ItemsCaption));
    if (FormHeight != 0) form.resize(form.width(), FormHeight);
    // Items yielding no lines, such as a text starting with NUL, give no buttons, so OK then
    // returns -1.
    form.SetItemIndex(0);
    CentreOnScreen(form, owner);
    if (form.exec() != QDialog::Accepted) return -1;
    return form.ItemIndex();
}
