/*
 * Prints a plain-text memo line by line in its own font, starting a new page whenever the next
 * line would not fit, with the print dialog passed in as a replaceable function.
 */
#include "workbench/MemoPrint.h"

#include <QPainter>
#include <QPlainTextEdit>
#include <QPrintDialog>
#include <QPrinter>

#include "common/Errors.h"

PrinterDialog StandardPrintDialog(QWidget* parent) {
    return [parent](QPrinter& printer) {
        QPrintDialog dialog(&printer, parent);
        return dialog.exec() == QDialog::Accepted;
    };
}

QStringList MemoLines(const QPlainTextEdit& memo) {
    const QString text = memo.toPlainText();
    if (text.isEmpty()) return {};
    QStringList lines = text.split(QLatin1Char('\n'));
    // "a\nb\n" splits into "a", "b" and an empty last piece, which is dropped.
    if (text.endsWith(QLatin1Char('\n'))) lines.removeLast();
    return lines;
}

void PrintMemoLines(QPrinter& printer, const QPlainTextEdit& memo) {
    const QStringList lines = MemoLines(memo);
    if (lines.isEmpty()) return;
    QPainter painter;
    if (!painter.begin(&printer)) throw EInOutError("Printing could not be started");
    // The memo's font at the printer's resolution.
    QFont f = memo.font();
    // A pixel-sized font is turned into points at the memo's resolution, so 13 px at 96 dpi gives
    // 9.75 pt and prints at the same physical size.
    if (f.pixelSize() > 0) f.setPointSizeF(f.pixelSize() * 72.0 / memo.logicalDpiY());
    painter.setFont(QFont(f, &printer));
    const QFontMetrics metrics = painter.fontMetrics();
    const QRect page = printer.pageLayout().paintRectPixels(printer.resolution());
    const int lineHeight = metrics.lineSpacing();
    int y = 0;
    for (const QString& line : lines) {
        // The y > 0 test keeps at least one line on every page, so a line taller than the page
        // cannot produce endless new pages.
        if (y > 0 && y + lineHeight > page.height()) {
            printer.newPage();
            y = 0;
        }
        painter.drawText(0, y + metrics.ascent(), line);
        y += lineHeight;
    }
    painter.end();
}
