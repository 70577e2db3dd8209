/* Uses every name that kova.h declares, so that each language standard compiles all of it. */
#include "kova.h"

typedef void (*kova_any_function)(void);

static void KOVA_CALL on_frame(void* user, const void* message, uint32_t length) {
    (void)user;
    (void)message;
    (void)length;
}

int kova_header_check(void);
int kova_header_check(void) {
    const kova_any_function functions[14] = {
        (kova_any_function)KOVA_ScanDevice,     (kova_any_function)KOVA_OpenDevice,
        (kova_any_function)KOVA_CloseDevice,    (kova_any_function)KOVA_Init,
        (kova_any_function)KOVA_NodeCheck,      (kova_any_function)KOVA_Erase,
        (kova_any_function)KOVA_Write,          (kova_any_function)KOVA_Excute,
        (kova_any_function)KOVA_SetNewBaudRate, (kova_any_function)SendCANMessage,
        (kova_any_function)RecvCANMessage,      (kova_any_function)SetRxPackageCallBack,
        (kova_any_function)SetConfigValue,      (kova_any_function)GetConfigValue};
    const RxPackageCallBack callback = on_frame;
    static const char version[] = KOVA_VERSION_STRING;
    CANMessage message;

    message.ID = KOVA_CFG_BITRATE;
    message.Kind = KOVA_KIND_CONFIG;
    message.Data[0] = (uint8_t)(KOVA_VERSION_MAJOR + KOVA_VERSION_MINOR + KOVA_VERSION_PATCH);
    message.DataLen = (uint8_t)(sizeof version + KOVA_PORT_SLOT_SIZE);
    callback(0, &message, (uint32_t)sizeof message);
    return (int)sizeof functions + KOVA_OK + KOVA_ERR_FAILED + KOVA_ERR_TIMEOUT + KOVA_ERR_NODE;
}
