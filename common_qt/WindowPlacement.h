#pragma once
// Where windows open, and how wide a box must be for its caption.
class QWidget;

// Centres the window, frame included, on the screen of owner (or, without
// one, on its own screen), so that it opens there rather than over its
// parent. The frame that the window manager puts around a window is known
// only once the window is shown and framed: the window is centred again when
// its frame becomes known (or changes), not on later moves by the user.
void CentreOnScreen(QWidget& window, const QWidget* owner = nullptr);

// Makes the window at least as wide as its title bar needs to show the
// caption whole: the caption in the title font and room for the frame's
// icon and buttons.
void WidenForCaption(QWidget& window);
