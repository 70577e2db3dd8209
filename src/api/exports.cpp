// The fourteen exported functions: forwards onto the link instance, each in its turn at
// the call gate (docs/threads.md), but for the two that may overlap anything.
#include "api/link.h"
#include "kova.h"
#include "serial/port_scan.h"

using kova::api::bootloader;
using kova::api::link;

namespace {

// Runs call in its turn at the gate; refused when it got none.
template <typename Result, typename Call>
Result in_own_turn(Result refused, Call&& call) {
    const kova::api::Turn turn(kova::api::gate(), link().InCallback());
    return turn ? call() : refused;
}

// As in_own_turn, with the reader thread reading: a RecvCANMessage before may have left
// the port to its caller, and every other call sees what comes as the reader routes it.
template <typename Result, typename Call>
Result in_turn(Result refused, Call&& call) {
    return in_own_turn(refused, [&] {
        link().ReaderReads();
        return call();
    });
}

}  // namespace

extern "C" {

KOVA_API int32_t KOVA_CALL KOVA_ScanDevice(void* area) {
    return kova::serial::ScanDevice(area);
}

KOVA_API uint8_t KOVA_CALL KOVA_OpenDevice(int32_t port, uint32_t rate) {
    return in_turn<uint8_t>(0, [&]() -> uint8_t {
        if (!link().Open(port, rate)) return 0;
        bootloader().LinkOpened();
        return 1;
    });
}

// Ends the waits of calls in progress first: the call that waits holds the turn, and it
// would otherwise go on waiting for a port that is gone.
KOVA_API uint8_t KOVA_CALL KOVA_CloseDevice(void) {
    link().EndWaits();
    const uint8_t closed = in_turn<uint8_t>(0, [] {
        link().Close();
        return 1;
    });
    link().AllowWaits();
    return closed;
}

KOVA_API int32_t KOVA_CALL KOVA_Init(uint32_t bitrate, const uint8_t* table) {
    return in_turn(KOVA_ERR_FAILED, [&] { return bootloader().Init(bitrate, table); });
}

KOVA_API int32_t KOVA_CALL KOVA_NodeCheck(uint16_t node, uint32_t* word1, uint32_t* word2,
                                          uint32_t timeout) {
    return in_turn(KOVA_ERR_FAILED,
                   [&] { return bootloader().NodeCheck(node, word1, word2, timeout); });
}

KOVA_API int32_t KOVA_CALL KOVA_Erase(uint16_t node, uint32_t argument, uint32_t timeout) {
    return in_turn(KOVA_ERR_FAILED, [&] { return bootloader().Erase(node, argument, timeout); });
}

KOVA_API int32_t KOVA_CALL KOVA_Write(uint16_t node, uint32_t address, const uint8_t* data,
                                      uint32_t length, uint32_t timeout) {
    return in_turn(KOVA_ERR_FAILED,
                   [&] { return bootloader().Write(node, address, data, length, timeout); });
}

KOVA_API int32_t KOVA_CALL KOVA_Excute(uint16_t node, uint32_t argument) {
    return in_turn(KOVA_ERR_FAILED, [&] { return bootloader().Execute(node, argument); });
}

KOVA_API int32_t KOVA_CALL KOVA_SetNewBaudRate(uint16_t node, uint32_t bitrate, uint32_t timeout) {
    return in_turn(KOVA_ERR_FAILED,
                   [&] { return bootloader().SetNewBaudRate(node, bitrate, timeout); });
}

KOVA_API int32_t KOVA_CALL SendCANMessage(const CANMessage* message, uint32_t timeout) {
    return in_turn(KOVA_ERR_FAILED, [&] { return link().SendCANMessage(message, timeout); });
}

KOVA_API int32_t KOVA_CALL RecvCANMessage(CANMessage* message, uint32_t timeout) {
    return in_own_turn(KOVA_ERR_FAILED, [&] { return link().RecvCANMessage(message, timeout); });
}

KOVA_API int32_t KOVA_CALL SetRxPackageCallBack(RxPackageCallBack callback, void* user) {
    return link().SetRxPackageCallBack(callback, user);
}

KOVA_API int32_t KOVA_CALL SetConfigValue(uint32_t id, const void* value, const uint32_t* length,
                                          uint32_t timeout) {
    return in_turn(KOVA_ERR_FAILED,
                   [&] { return link().SetConfigValue(id, value, length, timeout); });
}

KOVA_API int32_t KOVA_CALL GetConfigValue(uint32_t id, void* buffer, uint32_t* length,
                                          uint32_t timeout) {
    return in_turn(KOVA_ERR_FAILED,
                   [&] { return link().GetConfigValue(id, buffer, length, timeout); });
}

}  // extern "C"
