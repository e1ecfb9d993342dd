#pragma once
// The small modal form of the measurement-choice dialog: a group of radio
// buttons over OK and Cancel. TRadioDialog creates and frees it in Execute.
#include <QDialog>
#include <string>
#include <vector>

class QButtonGroup;
class QGroupBox;
class QPushButton;
class QVBoxLayout;

class TRadioDialogForm : public QDialog {
    Q_OBJECT
public:
    // Caption "Select option", client area 306 x 142, Arial 13 pixels; the
    // group "Options" at (24, 8), 257 x 89, follows the bottom edge; OK at
    // (48, 108) and Cancel at (176, 108), 75 x 25 each, stay at the bottom.
    explicit TRadioDialogForm(QWidget* parent = nullptr);

    // One radio button per item (Windows-1252 texts).
    void SetItems(const std::vector<std::string>& items);
    int ItemIndex() const;  // -1 when no button is checked
    void SetItemIndex(int index);

    QGroupBox* RadioGroup1 = nullptr;
    QPushButton* BitBtn1 = nullptr;  // OK: default button
    QPushButton* BitBtn2 = nullptr;  // Cancel: also answers Escape

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QButtonGroup* buttons_ = nullptr;
    QVBoxLayout* itemsLayout_ = nullptr;
};
