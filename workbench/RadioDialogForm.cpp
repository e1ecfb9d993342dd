/*
 * Builds the choice dialog by hand: an exclusive radio group over OK, which accepts, and Cancel,
 * which rejects. Radio buttons get ids equal to their item index, which ItemIndex and SetItemIndex
 * rely on. Geometry follows the designed layout and is recomputed on every resize so the group
 * stretches and the buttons keep their distance to the bottom edge.
 */
#include "workbench/RadioDialogForm.h"

#include <QButtonGroup>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>

#include "common_qt/QtText.h"

namespace {

// The designed client area; the group and the buttons keep their distances
// to its bottom edge.
constexpr int kDesignWidth = 306;
constexpr int kDesignHeight = 142;
constexpr int kGroupTop = 8;
constexpr int kGroupHeight = 89;
constexpr int kButtonTop = 108;
constexpr int kButtonHeight = 25;

}  // namespace

TRadioDialogForm::TRadioDialogForm(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("RadioDialogForm"));
    setWindowTitle(QStringLiteral("Select option"));
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(13);
    setFont(font);

    RadioGroup1 = new QGroupBox(QStringLiteral("Options"), this);
    RadioGroup1->setObjectName(QStringLiteral("RadioGroup1"));
    itemsLayout_ = new QVBoxLayout(RadioGroup1);
    buttons_ = new QButtonGroup(this);
    buttons_->setExclusive(true);

    BitBtn1 = new QPushButton(style()->standardIcon(QStyle::SP_DialogOkButton), QStringLiteral("OK"), this);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn1->setDefault(true);
    BitBtn2 = new QPushButton(style()->standardIcon(QStyle::SP_DialogCancelButton), QStringLiteral("Cancel"),
                              this);
    BitBtn2->setObjectName(QStringLiteral("BitBtn2"));
    connect(BitBtn1, &QPushButton::clicked, this, &QDialog::accept);
    connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);
    setTabOrder(RadioGroup1, BitBtn1);
    setTabOrder(BitBtn1, BitBtn2);

    // Only sets the size; the children receive their geometry in resizeEvent.
    resize(kDesignWidth, kDesignHeight);
}

void TRadioDialogForm::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    // Height 200 gives a gap of 58: group height 147, buttons at y 166; below height 53 the group
    // height clamps to 0.
    const int bottomGap = height() - kDesignHeight;
    RadioGroup1->setGeometry(24, kGroupTop, 257, std::max(kGroupHeight + bottomGap, 0));
    BitBtn1->setGeometry(48, kButtonTop + bottomGap, 75, kButtonHeight);
    BitBtn2->setGeometry(176, kButtonTop + bottomGap, 75, kButtonHeight);
}

void TRadioDialogForm::SetItems(const std::vector<std::string>& items) {
    // Old buttons are removed and deleted so repeated calls do not stack, and ids restart at 0 so
    // each id stays equal to its item index.
    for (QAbstractButton* b : buttons_->buttons()) {
        buttons_->removeButton(b);
        delete b;
    }
    int id = 0;
    for (const std::string& item : items) {
        auto* radio = new QRadioButton(FromAnsi(item), RadioGroup1);
        radio->setObjectName(QStringLiteral("Item%1").arg(id));
        buttons_->addButton(radio, id++);
        itemsLayout_->addWidget(radio);
    }
}

int TRadioDialogForm::ItemIndex() const { return buttons_->checkedId(); }

void TRadioDialogForm::SetItemIndex(int index) {
    // An index with no button is ignored, leaving the check as it was.
    if (QAbstractButton* b = buttons_->button(index)) b->setChecked(true);
}
