#pragma once
// The one font of every window and box of the programs: Arial at 13 pixels
// (given as the point size that makes 13 pixels on the screen),
// the font the windows are laid out in (on Linux its metric-compatible
// stand-in through fontconfig). Made the application's font, it is also the
// font of the message and input boxes, which take no font from their owner.
#include <QFont>

QFont ApplicationFont();
// Makes it the font of the running application; call before any window exists.
void UseApplicationFont();
