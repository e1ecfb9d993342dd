/*
 * Adapts the main form to the functional test's view interface so the test drives the memo,
 * labels, buttons, cursor and progress bar, and a button click runs the test with the core,
 * reporting any std::exception.
 */
#include "workbench/FunctionalTestWindow.h"

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>

#include "common_qt/QtText.h"
#include "workbench/main.h"

// Restores the cursor if the test left it busy, also when Run throws out of the click handler.
TFunctionalTestWindowView::~TFunctionalTestWindowView() { SetBusyCursor(false); }

void TFunctionalTestWindowView::ClearMemo() { form_.Memo1->clear(); }

void TFunctionalTestWindowView::AddMemoLine(const std::string& line) {
    form_.Memo1->appendPlainText(FromAnsi(line));
}

void TFunctionalTestWindowView::SetStatusText(const std::string& text) {
    form_.SetStatusText(text);
}

void TFunctionalTestWindowView::SetSystemLabel(const std::string& text) {
    form_.Label1->setText(FromAnsi(text));
}

void TFunctionalTestWindowView::DisableButtons() { form_.DisableButtons(); }

void TFunctionalTestWindowView::EnableButtons() { form_.EnableButtons(); }

void TFunctionalTestWindowView::ShowCancelButton() {
    form_.CancelBtn->show();
    form_.CancelBtn->setEnabled(true);
}

void TFunctionalTestWindowView::HideCancelButton() { form_.HideCancelButton(); }

void TFunctionalTestWindowView::SetBusyCursor(bool busy) {
    // Qt stacks override cursors, so a call with the current state is ignored and each set is
    // matched by exactly one restore.
    if (busy == busy_) return;
    busy_ = busy;
    if (busy) QApplication::setOverrideCursor(Qt::WaitCursor);
    else QApplication::restoreOverrideCursor();
}

void TFunctionalTestWindowView::ProcessMessages() { QCoreApplication::processEvents(); }

void TFunctionalTestWindowView::SetProgress(int percent) {
    form_.ProgressBar1->setValue(percent);
    form_.ProgressBar1->repaint();
}

void TForm1::FunctionalTestBtnClick() {
    TFunctionalTestWindowView view(*this);
    TFunctionalTest test(Core(), view);
    try {
        test.Run();
    } catch (const std::exception& e) {
        ReportException(e.what());
    }
}
