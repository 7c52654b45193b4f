// prestep2: converts the product configuration file named by the first
// argument in place and answers "OK" or "ERROR" on standard output. The
// exit status is always 0.
#include "prestep2/config_converter.h"

#include "mac/ns_log.h"

#include <cstdio>

int main(int argc, char** argv)
{
    ConfigTree* config = argc >= 2 ? ConvertConfiguration(argv[1]) : nullptr;
    if (config != nullptr) {
        int written = WriteConfiguration(config, argv[1]);
        ListDestroy(config);
        if (written == 0) {
            std::fputs("OK", stdout);
            return 0;
        }
    }
    NSLog("ERROR: cannot convert configuration.\n");
    std::puts("ERROR");
    return 0;
}
