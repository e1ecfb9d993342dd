#include "common_qt/AppFont.h"

#include <QApplication>

QFont ApplicationFont() {
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(13);
    return font;
}

void UseApplicationFont() { QApplication::setFont(ApplicationFont()); }
