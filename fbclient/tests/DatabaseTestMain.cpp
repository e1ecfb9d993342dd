// main() of the test programs that use the client library: they end as the
// programs do (fb::ShutdownAndExit).
#include <gtest/gtest.h>

#include "fbclient/Database.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    fb::ShutdownAndExit(status);
}
