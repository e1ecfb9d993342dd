#include "common_qt/TextArea.h"

#include <QMimeData>

TextArea::TextArea(QWidget* parent) : QPlainTextEdit(parent) {}

void TextArea::insertFromMimeData(const QMimeData* source) {
    // Qt reads the first of the data's formats without checking that there is one.
    if (source == nullptr || source->formats().isEmpty()) return;
    QPlainTextEdit::insertFromMimeData(source);
}
