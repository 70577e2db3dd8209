/* A host as a user of the installed library writes it: prints the header's version and,
 * given a port number, checks node 1 and prints its two words. */
#include <stdio.h>
#include <stdlib.h>

#include "kova.h"

int main(int argc, char** argv) {
    static const uint8_t codes[8] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x0E, 0x0F};
    uint32_t version = 0, size = 0;
    int32_t result;

    printf("kova.h %s (%d.%d.%d)\n", KOVA_VERSION_STRING, KOVA_VERSION_MAJOR, KOVA_VERSION_MINOR,
           KOVA_VERSION_PATCH);
    if (argc < 2) return 0;
    if (!KOVA_OpenDevice(atoi(argv[1]), 115200)) return 1;
    result = KOVA_Init(500000, codes);
    if (result == KOVA_OK) result = KOVA_NodeCheck(1, &version, &size, 1000);
    KOVA_CloseDevice();
    if (result != KOVA_OK) {
        printf("node check failed: %d\n", (int)result);
        return 1;
    }
    printf("node 1: 0x%08lX 0x%08lX\n", (unsigned long)version, (unsigned long)size);
    return 0;
}
