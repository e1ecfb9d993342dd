#pragma once
// Printing a memo as text: one print job, the memo's font, one printed line
// per memo line, a new page when a page is full.
#include <QStringList>
#include <functional>

class QPlainTextEdit;
class QPrinter;
class QWidget;

// The print dialog of a window; false when cancelled. Replaceable so that a
// test prints to a PDF file without a dialog.
using PrinterDialog = std::function<bool(QPrinter&)>;
// The platform's print dialog for the printer, over parent.
PrinterDialog StandardPrintDialog(QWidget* parent);

// The memo's lines as the memo holds them; an empty memo has none, and a
// final line break starts no further line.
QStringList MemoLines(const QPlainTextEdit& memo);

// Prints the memo's lines (nothing, and no print job, when it has none).
// Throws EInOutError when the printer cannot be opened.
void PrintMemoLines(QPrinter& printer, const QPlainTextEdit& memo);
