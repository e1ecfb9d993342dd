#pragma once
// The multi-line text area of the programs' windows (the memos).
#include <QPlainTextEdit>

class QMimeData;

// A plain-text area that takes a paste or a drop with nothing in it as a
// no-op. Qt 6.4 (Debian 12) ends the program with SIGSEGV when an editable
// text area is given data without a single format, which is what the X
// clipboard and selection give while nobody owns them: Ctrl+V, Shift+Insert
// or a middle click before anything was copied in the session. Every
// multi-line text area of the programs is one of these.
class TextArea : public QPlainTextEdit {
public:
    explicit TextArea(QWidget* parent = nullptr);

protected:
    void insertFromMimeData(const QMimeData* source) override;
};
