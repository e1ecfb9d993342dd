/*
 * Declares the Qt implementation of IUiServices, which holds only a parent widget and a title that
 * all its boxes share; both can be changed between boxes.
 */
#pragma once
// The UI services of the programs: Qt message boxes and input dialogs.
#include <QPointer>
#include <QWidget>

#include "common/UiServices.h"

class QtUiServices : public IUiServices {
public:
    // An empty title means the application's display name is used.
    explicit QtUiServices(QWidget* parent = nullptr, QString title = {});
    void SetParent(QWidget* parent) { parent_ = parent; }
    void SetTitle(const QString& title) { title_ = title; }

    void ErrorBox(const std::string& text) override;
    void InformationBox(const std::string& text) override;
    void MessageBox(const std::string& text) override;
    void WarningBox(const std::string& text) override;
    bool Confirm(const std::string& text) override;
    bool ConfirmOkCancel(const std::string& text) override;
    bool InputBox(const std::string& caption, const std::string& prompt,
                  std::string& value) override;

private:
    // QPointer turns null when the widget is destroyed, so a later box opens without a parent
    // instead of with a dangling one.
    QPointer<QWidget> parent_;
    QString title_;
};
