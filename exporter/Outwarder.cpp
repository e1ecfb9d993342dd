// The re-export utility of the screening product.
#include "exporter/Program.h"
#include "fbclient/Database.h"

int main(int argc, char** argv) {
    fb::ShutdownAndExit(outwarder::RunOutwarder(argc, argv));
}
