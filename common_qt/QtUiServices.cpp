#include "common_qt/QtUiServices.h"

#include <QApplication>
#include <QInputDialog>
#include <QMessageBox>

#include "common_qt/QtText.h"

QtUiServices::QtUiServices(QWidget* parent, QString title) : parent_(parent), title_(std::move(title)) {}

namespace {

QString TitleOr(const QString& title) {
    return title.isEmpty() ? QApplication::applicationDisplayName() : title;
}

}  // namespace

void QtUiServices::ErrorBox(const std::string& text) {
    QMessageBox::critical(parent_, TitleOr(title_), FromAnsi(text), QMessageBox::Ok);
}

void QtUiServices::InformationBox(const std::string& text) {
    QMessageBox::information(parent_, TitleOr(title_), FromAnsi(text), QMessageBox::Ok);
}

void QtUiServices::MessageBox(const std::string& text) {
    QMessageBox box(QMessageBox::NoIcon, TitleOr(title_), FromAnsi(text), QMessageBox::Ok, parent_);
    box.exec();
}

void QtUiServices::WarningBox(const std::string& text) {
    QMessageBox::warning(parent_, TitleOr(title_), FromAnsi(text), QMessageBox::Ok);
}

bool QtUiServices::Confirm(const std::string& text) {
    return QMessageBox::question(parent_, TitleOr(title_), FromAnsi(text),
                                 QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

bool QtUiServices::InputBox(const std::string& caption, const std::string& prompt,
                            std::string& value) {
    bool ok = false;
    const QString text = QInputDialog::getText(parent_, FromAnsi(caption), FromAnsi(prompt),
                                               QLineEdit::Normal, FromAnsi(value), &ok);
    if (ok) value = ToAnsi(text);
    return ok;
}
