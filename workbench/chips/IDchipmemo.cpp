/*
 * Builds the ID chip data dialog in code: a memo that wraps long lines and always shows its
 * vertical scroll bar, above a Close button and a Print button. The global pointer tracks the live
 * instance. Close rejects the dialog, and Print goes through the replaceable print dialog to the
 * shared printer. The destructor clears the global only if it still points at this form, so a
 * newer instance keeps its entry.
 */
#include "workbench/chips/IDchipmemo.h"

#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "common_qt/CrashReporter.h"
#include "common_qt/QtText.h"
#include "common_qt/TextArea.h"

TIDchipMemoForm* IDchipMemoForm = nullptr;

TIDchipMemoForm::TIDchipMemoForm(QPrinter& printer, QWidget* parent)
    : QDialog(parent), PrintDialog1(StandardPrintDialog(this)), printer_(printer) {
    setObjectName(QStringLiteral("IDchipMemoForm"));
    setWindowTitle(QStringLiteral("ID chip data"));
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(13);
    setFont(font);

    Memo1 = new TextArea(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);  // long lines wrap
    // Room for every line of a record.
    Memo1->setMinimumSize(300, 300);

    BitBtn1 = new QPushButton(QStringLiteral("&Close"), this);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn1->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton));
    BitBtn2 = new QPushButton(QStringLiteral("Print"), this);
    BitBtn2->setObjectName(QStringLiteral("BitBtn2"));

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(BitBtn1);
    buttons->addWidget(BitBtn2);
    buttons->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Memo1, 1);
    layout->addLayout(buttons);

    connect(BitBtn1, &QPushButton::clicked, this, &QDialog::reject);
    connect(BitBtn2, &QPushButton::clicked, this, Guarded([this] { BitBtn2Click(); }));
    // Must follow the layout setup above, because FormCreate reaches the layout through layout()
    // to set its margins.
    FormCreate();
    IDchipMemoForm = this;
}

TIDchipMemoForm::~TIDchipMemoForm() {
    if (IDchipMemoForm == this) IDchipMemoForm = nullptr;
}

void TIDchipMemoForm::FormCreate() {
    // The client area ends 8 pixels right of the memo and 8 below the Close button.
    layout()->setContentsMargins(8, 8, 8, 8);
    // Sizes the dialog to its layout, which includes the memo's 300 x 300 minimum.
    adjustSize();
}

void TIDchipMemoForm::ClearLines() { Memo1->clear(); }

void TIDchipMemoForm::AddLine(const std::string& line) { Memo1->appendPlainText(FromAnsi(line)); }

void TIDchipMemoForm::ShowModal() { exec(); }

void TIDchipMemoForm::BitBtn2Click() {
    // An empty memo opens no dialog and prints nothing; a cancelled dialog also prints nothing.
    if (MemoLines(*Memo1).isEmpty()) return;
    if (!PrintDialog1(printer_)) return;
    PrintMemoLines(printer_, *Memo1);
}
