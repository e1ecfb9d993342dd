#pragma once
// Controls that the IMD study and IMD mapping windows build alike.
#include <QString>

#include "workbench/imd/SlideBarCore.h"

class QLabel;
class QPushButton;
class QWidget;
class TCDKSlideBar;

// A centred label.
QLabel* MakeCentredLabel(QWidget* parent, const QString& objectName, const QString& caption);
// A slider as designed (vertical, 129 pixels high), red thumb outline, its
// position shown in indicator.
TCDKSlideBar* MakeImdSlider(QWidget* parent, const QString& objectName, const TSlideBarDesign& design,
                            QLabel* indicator);
// BitBtn1: "Start collecting" with the start glyph.
QPushButton* MakeStartButton(QWidget* parent);
// BitBtn1's two states: "Stop sampling" with the stop glyph while collecting,
// "Start sampling" with the start glyph after.
void ShowCollecting(QPushButton* button, bool collecting);
// Label9: "Aves=".
QLabel* MakeAvesLabel(QWidget* parent);
