/*
 * Passes the functional test's memo, label and Cancel-button calls on to the form's widgets,
 * converting each text with FromAnsi before Qt sees it; hiding the Cancel button is left to the
 * form.
 */
#include "workbench/measurement/FunctionalTestWindow.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include "common_qt/QtText.h"
#include "workbench/main.h"

void TFunctionalTestWindowView::ClearMemo() { form_.Memo1->clear(); }

void TFunctionalTestWindowView::AddMemoLine(const std::string& line) {
    form_.Memo1->appendPlainText(FromAnsi(line));
}

void TFunctionalTestWindowView::SetSystemLabel(const std::string& text) {
    form_.Label1->setText(FromAnsi(text));
}

void TFunctionalTestWindowView::ShowCancelButton() {
    form_.CancelBtn->show();
    form_.CancelBtn->setEnabled(true);
}

void TFunctionalTestWindowView::HideCancelButton() { form_.HideCancelButton(); }
