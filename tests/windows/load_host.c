/* A host that loads kova.dll at run time and finds all fourteen exports by name. */
#include <stdio.h>
#include <windows.h>

#include "kova.h"

static const char* const kNames[] = {
    "KOVA_ScanDevice",     "KOVA_OpenDevice", "KOVA_CloseDevice", "KOVA_Init",
    "KOVA_NodeCheck",      "KOVA_Erase",      "KOVA_Write",       "KOVA_Excute",
    "KOVA_SetNewBaudRate", "SendCANMessage",  "RecvCANMessage",   "SetRxPackageCallBack",
    "SetConfigValue",      "GetConfigValue",
};

typedef uint8_t(KOVA_CALL* CloseDeviceFn)(void);
typedef int32_t(KOVA_CALL* SendFn)(const CANMessage*, uint32_t);

int main(void) {
    HMODULE dll = LoadLibraryW(L"kova.dll");
    int failures = 0;
    size_t i;
    CANMessage frame = {0x123, {0}, 0, 0, 1, 0};

    if (!dll) {
        printf("FAILED: LoadLibrary(kova.dll): error %lu\n", GetLastError());
        return 1;
    }
    for (i = 0; i < sizeof kNames / sizeof kNames[0]; ++i) {
        if (!GetProcAddress(dll, kNames[i])) {
            printf("FAILED: no export %s\n", kNames[i]);
            ++failures;
        }
    }
    if (failures == 0) {
        CloseDeviceFn close_device =
            (CloseDeviceFn)(void (*)(void))GetProcAddress(dll, "KOVA_CloseDevice");
        SendFn send = (SendFn)(void (*)(void))GetProcAddress(dll, "SendCANMessage");
        if (close_device() != 1) {
            printf("FAILED: KOVA_CloseDevice through GetProcAddress\n");
            ++failures;
        }
        if (send(&frame, 100) != KOVA_ERR_FAILED) {
            printf("FAILED: SendCANMessage before open through GetProcAddress\n");
            ++failures;
        }
    }
    fflush(stdout);
    if (!FreeLibrary(dll)) {
        printf("FAILED: FreeLibrary\n");
        ++failures;
    }
    return failures == 0 ? 0 : 1;
}
