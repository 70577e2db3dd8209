/* A host in plain C99 against kova.h, linked through libkova.dll.a as mingw hosts do. */
#include <stdio.h>

#include "kova.h"

static int failures = 0;

static void check(int ok, const char* what) {
    if (!ok) {
        printf("FAILED: %s\n", what);
        ++failures;
    }
}

int main(void) {
    CANMessage frame = {0x123, {1, 2, 3, 4, 5, 6, 7, 8}, 8, 0, 1, 0};
    CANMessage got;

    check(sizeof(CANMessage) == 16, "CANMessage is 16 bytes");
    check(KOVA_CloseDevice() == 1, "KOVA_CloseDevice returns 1");
    check(KOVA_CloseDevice() == 1, "KOVA_CloseDevice returns 1 again");
    check(SendCANMessage(&frame, 100) == KOVA_ERR_FAILED, "SendCANMessage before open is -21");
    check(RecvCANMessage(&got, 0) == KOVA_ERR_FAILED, "RecvCANMessage with nothing received");
    check(SetRxPackageCallBack(NULL, NULL) == KOVA_OK, "SetRxPackageCallBack returns 0");
    check(KOVA_OpenDevice(100000, 115200) == 0, "a port number too long for the path");
    fflush(stdout);
    return failures == 0 ? 0 : 1;
}
