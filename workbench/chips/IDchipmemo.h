#pragma once
// The "ID chip data" window: the lines of an identity-chip record in a memo,
// a Close button and "Print". Created at start-up and kept; the chip buttons
// of the main window fill it and show it modally.
#include <QDialog>

#include "workbench/chips/IdChipHandlers.h"
#include "workbench/MemoPrint.h"

class QPlainTextEdit;
class QPrinter;
class QPushButton;

class TIDchipMemoForm : public QDialog, public IChipMemoView {
    Q_OBJECT
public:
    // Prints on printer (the program's one printer, shared with the main window).
    TIDchipMemoForm(QPrinter& printer, QWidget* parent = nullptr);
    ~TIDchipMemoForm() override;

    // IChipMemoView
    void ClearLines() override;
    void AddLine(const std::string& line) override;
    void ShowModal() override;

    // The print dialog (PrintDialog1); replaceable for tests.
    void SetPrintDialog(PrinterDialog dialog) { PrintDialog1 = std::move(dialog); }

    QPlainTextEdit* Memo1 = nullptr;
    QPushButton* BitBtn1 = nullptr;  // Close
    QPushButton* BitBtn2 = nullptr;  // Print
    PrinterDialog PrintDialog1;

    // Print: when the memo holds a line and the print dialog is confirmed,
    // one print job with the memo's lines in its font.
    void BitBtn2Click();

private:
    void FormCreate();

    QPrinter& printer_;
};

extern TIDchipMemoForm* IDchipMemoForm;
