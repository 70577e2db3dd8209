// The fourteen exported functions: thin forwards onto the link instance.
#include "api/link.h"
#include "kova.h"
#include "serial/port_scan.h"

using kova::api::bootloader;
using kova::api::link;

extern "C" {

KOVA_API int32_t KOVA_CALL KOVA_ScanDevice(void* area) {
    return kova::serial::ScanDevice(area);
}

KOVA_API uint8_t KOVA_CALL KOVA_OpenDevice(int32_t port, uint32_t rate) {
    return link().Open(port, rate) ? 1 : 0;
}

// Ends the waits of calls on other threads first: they would otherwise go on waiting for
// a port that is gone.
KOVA_API uint8_t KOVA_CALL KOVA_CloseDevice(void) {
    link().EndWaits();
    link().Close();
    link().AllowWaits();
    return 1;
}

KOVA_API int32_t KOVA_CALL KOVA_Init(uint32_t bitrate, const uint8_t* table) {
    return bootloader().Init(bitrate, table);
}

KOVA_API int32_t KOVA_CALL KOVA_NodeCheck(uint16_t node, uint32_t* word1, uint32_t* word2,
                                          uint32_t timeout) {
    return bootloader().NodeCheck(node, word1, word2, timeout);
}

KOVA_API int32_t KOVA_CALL KOVA_Erase(uint16_t node, uint32_t argument, uint32_t timeout) {
    return bootloader().Erase(node, argument, timeout);
}

KOVA_API int32_t KOVA_CALL KOVA_Write(uint16_t node, uint32_t address, const uint8_t* data,
                                      uint32_t length, uint32_t timeout) {
    return bootloader().Write(node, address, data, length, timeout);
}

KOVA_API int32_t KOVA_CALL KOVA_Excute(uint16_t node, uint32_t argument) {
    return bootloader().Execute(node, argument);
}

KOVA_API int32_t KOVA_CALL KOVA_SetNewBaudRate(uint16_t node, uint32_t bitrate, uint32_t timeout) {
    return bootloader().SetNewBaudRate(node, bitrate, timeout);
}

KOVA_API int32_t KOVA_CALL SendCANMessage(const CANMessage* message, uint32_t timeout) {
    return link().SendCANMessage(message, timeout);
}

KOVA_API int32_t KOVA_CALL RecvCANMessage(CANMessage* message, uint32_t timeout) {
    return link().RecvCANMessage(message, timeout);
}

KOVA_API int32_t KOVA_CALL SetRxPackageCallBack(RxPackageCallBack callback, void* user) {
    return link().SetRxPackageCallBack(callback, user);
}

KOVA_API int32_t KOVA_CALL SetConfigValue(uint32_t id, const void* value, const uint32_t* length,
                                          uint32_t timeout) {
    return link().SetConfigValue(id, value, length, timeout);
}

KOVA_API int32_t KOVA_CALL GetConfigValue(uint32_t id, void* buffer, uint32_t* length,
                                          uint32_t timeout) {
    return link().GetConfigValue(id, buffer, length, timeout);
}

}  // extern "C"
