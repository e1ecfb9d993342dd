/*
 * Builds the labels, sliders and start button of the IMD windows with their object names, captions
 * and glyphs, and switches the button between its start and stop look. Each control is created
 * under the given parent, which owns it in Qt's way.
 */
#include "workbench/imd/ImdWidgets.h"

#include <QLabel>
#include <QPushButton>
#include <QStyle>

#include "workbench/imd/CDKSlide.h"

QLabel* MakeCentredLabel(QWidget* parent, const QString& objectName, const QString& caption) {
    auto* label = new QLabel(caption, parent);
    label->setObjectName(objectName);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

TCDKSlideBar* MakeImdSlider(QWidget* parent, const QString& objectName, const TSlideBarDesign& design,
                            QLabel* indicator) {
    auto* slider = new TCDKSlideBar(parent);
    slider->setObjectName(objectName);
    // The design is loaded before the fixed size is set, so the widget ends at the design's width
    // and height.
    slider->LoadDesign(design, indicator);
    slider->SetSliderColor(Qt::red);
    slider->setFixedSize(design.Width, design.Height);
    return slider;
}

QPushButton* MakeStartButton(QWidget* parent) {
    auto* button = new QPushButton(QStringLiteral("Start collecting"), parent);
    button->setObjectName(QStringLiteral("BitBtn1"));
    // The glyph is taken from the parent's style, so parent must not be null here.
    button->setIcon(parent->style()->standardIcon(QStyle::SP_MediaPlay));
    return button;
}

void ShowCollecting(QPushButton* button, bool collecting) {
    button->setText(collecting ? QStringLiteral("Stop sampling") : QStringLiteral("Start sampling"));
    button->setIcon(button->style()->standardIcon(collecting ? QStyle::SP_MediaStop : QStyle::SP_MediaPlay));
}

QLabel* MakeAvesLabel(QWidget* parent) {
    auto* label = new QLabel(QStringLiteral("Aves="), parent);
    label->setObjectName(QStringLiteral("Label9"));
    return label;
}
