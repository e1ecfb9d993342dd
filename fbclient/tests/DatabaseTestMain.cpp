// main() of the test programs that use the client library.
#include <gtest/gtest.h>

#include "fbclient/tests/EndTestProgram.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    fbtest::EndTestProgram(status);
}
