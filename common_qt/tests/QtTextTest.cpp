#include <gtest/gtest.h>

#include "common_qt/QtText.h"

TEST(QtText, Windows1252BytesRoundTripThroughQString) {
    std::string all;
    for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
    EXPECT_EQ(ToAnsi(FromAnsi(all)), all);
}

TEST(QtText, HighControlRangeIsNotLatin1) {
    EXPECT_EQ(FromAnsi("\x80"), QString(QChar(0x20AC)));   // euro sign
    EXPECT_EQ(FromAnsi("\x99"), QString(QChar(0x2122)));   // trade mark
    EXPECT_EQ(FromAnsi("\xB4"), QString(QChar(0x00B4)));   // acute accent
    EXPECT_EQ(ToAnsi(QString(QChar(0x0152))), "\x8C");      // OE ligature
    EXPECT_EQ(ToAnsi(QString(QChar(0x4E2D))), "?");         // no byte for it
}
