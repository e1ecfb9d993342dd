#include "common_qt/AppFont.h"

#include <QApplication>
#include <QScreen>

namespace {

constexpr int kPixels = 13;

}  // namespace

// The size is given in points that make 13 pixels on the screen: Qt's own
// dialogs derive sizes from the application font's point size (the printer
// set-up's page preview draws its sample text at a quarter of it), and a font
// sized in pixels alone has none, so they would ask for a negative size.
QFont ApplicationFont() {
    QFont font(QStringLiteral("Arial"));
    const QScreen* screen = qobject_cast<QGuiApplication*>(QCoreApplication::instance())
                                ? QGuiApplication::primaryScreen()
                                : nullptr;
    const double dpi = screen && screen->logicalDotsPerInchY() > 0 ? screen->logicalDotsPerInchY() : 96.0;
    font.setPointSizeF(kPixels * 72.0 / dpi);
    return font;
}

void UseApplicationFont() { QApplication::setFont(ApplicationFont()); }
