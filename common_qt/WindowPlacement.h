#pragma once
// Where windows open.
class QWidget;

// Moves the window, frame included, to the centre of the screen of owner (or,
// without one, of its own screen), so that it opens there rather than over
// its parent.
void CentreOnScreen(QWidget& window, const QWidget* owner = nullptr);
