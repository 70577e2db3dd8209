/* kova: firmware update of CAN bus nodes through a serial CAN adapter.
 *
 * One link per process: open the adapter's serial port, set the bus bit rate
 * and the bootloader's command table with KOVA_Init, then check, erase, write
 * and start nodes. Calls do not overlap, except KOVA_ScanDevice and
 * SetRxPackageCallBack, which may be made at any time; calls that overlap all the same
 * run one after the other, or fail (docs/threads.md). */
#ifndef KOVA_H
#define KOVA_H

#include <stdint.h>

/* Version of this header and of the library it comes with. CMake checks these lines
 * against its project version, so the two cannot drift apart. */
#define KOVA_VERSION_MAJOR 0
#define KOVA_VERSION_MINOR 1
#define KOVA_VERSION_PATCH 0
#define KOVA_VERSION_STRING "0.1.0"

#if defined(_WIN32)
#define KOVA_API __declspec(dllimport)
#define KOVA_CALL __cdecl
#else
#define KOVA_API __attribute__((visibility("default")))
#define KOVA_CALL
#endif

#ifdef KOVA_BUILDING_LIBRARY
#undef KOVA_API
#if defined(_WIN32)
#define KOVA_API
#else
#define KOVA_API __attribute__((visibility("default")))
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes. */
#define KOVA_OK 0
#define KOVA_ERR_FAILED (-21)
#define KOVA_ERR_TIMEOUT (-22) /* bootloader calls: no reply from the node in time */
#define KOVA_ERR_NODE (-23)    /* bootloader calls: the node answered with its failure reply */

/* Kind of a configuration record, addressed to the adapter itself. */
#define KOVA_KIND_CONFIG 0xFF

/* Configuration identifier of the adapter's CAN bit rate (4 bytes, host order). */
#define KOVA_CFG_BITRATE 0x1FFFED0u

/* Bytes of one port name slot filled by KOVA_ScanDevice. */
#define KOVA_PORT_SLOT_SIZE 36

/* The 16-byte record that crosses the interface and travels in every serial packet. */
#pragma pack(push, 1)
typedef struct CANMessage {
    uint32_t ID;     /* CAN identifier, or configuration identifier when Kind is 0xFF */
    uint8_t Data[8]; /* payload; the first DataLen bytes carry meaning */
    uint8_t DataLen; /* meaningful bytes in Data */
    uint8_t Kind;    /* 0xFF: adapter configuration record; any other value: bus frame */
    uint8_t Format;  /* 1: extended 29-bit identifier, 0: standard 11-bit (read by the adapter) */
    uint8_t Request; /* 1: remote frame or configuration read request */
} CANMessage;
#pragma pack(pop)

/* static_assert from C++11 (MSVC reports an older __cplusplus but has it); before that,
 * and in C, an array whose size is negative when the record is not 16 bytes. */
#if defined(__cplusplus) && (__cplusplus >= 201103L || (defined(_MSC_VER) && _MSC_VER >= 1600))
static_assert(sizeof(CANMessage) == 16, "CANMessage must be 16 bytes");
#else
typedef char kova_canmessage_is_16_bytes[(sizeof(CANMessage) == 16) ? 1 : -1];
#endif

/* Called on the library's reader thread for every bus frame received.
 * message points to 16 bytes valid only until the callback returns; length is 16. */
typedef void(KOVA_CALL* RxPackageCallBack)(void* user, const void* message, uint32_t length);

/* Port family. */
KOVA_API int32_t KOVA_CALL KOVA_ScanDevice(void* area);
KOVA_API uint8_t KOVA_CALL KOVA_OpenDevice(int32_t port, uint32_t rate);
KOVA_API uint8_t KOVA_CALL KOVA_CloseDevice(void);

/* Bootloader family. Every frame these calls send has 200 ms for its serial write; a
 * timeout, in milliseconds, bounds only the wait for the node's reply, which polls in
 * 10 ms steps and polls at least once, so 0 still waits up to 10 ms. */
/* No timeout: the adapter has 200 ms to answer the bit rate; the table is kept on success.
 * A bit rate of 0, here, in KOVA_SetNewBaudRate or as KOVA_CFG_BITRATE, is refused unsent. */
KOVA_API int32_t KOVA_CALL KOVA_Init(uint32_t bitrate, const uint8_t* table);
/* timeout: the wait for the node's reply to the check. */
KOVA_API int32_t KOVA_CALL KOVA_NodeCheck(uint16_t node, uint32_t* word1, uint32_t* word2,
                                          uint32_t timeout);
/* timeout: the wait for the node's reply to the erase; node 0 is not waited for. */
KOVA_API int32_t KOVA_CALL KOVA_Erase(uint16_t node, uint32_t argument, uint32_t timeout);
/* timeout: each of two waits, after the block's first frame and after its last; none for node 0. */
KOVA_API int32_t KOVA_CALL KOVA_Write(uint16_t node, uint32_t address, const uint8_t* data,
                                      uint32_t length, uint32_t timeout);
/* No timeout: the command is sent and no reply is awaited. */
KOVA_API int32_t KOVA_CALL KOVA_Excute(uint16_t node, uint32_t argument);
/* timeout: the wait for the node's reply (none for node 0); the adapter has 200 ms to answer. */
KOVA_API int32_t KOVA_CALL KOVA_SetNewBaudRate(uint16_t node, uint32_t bitrate, uint32_t timeout);

/* Frame family. Time-outs in milliseconds; 0xFFFFFFFF waits without limit. */
/* timeout: the wait for the frame's serial write to complete. */
KOVA_API int32_t KOVA_CALL SendCANMessage(const CANMessage* message, uint32_t timeout);
/* timeout: the wait for a bus frame; 0 returns at once with a frame only if one is pending. */
KOVA_API int32_t KOVA_CALL RecvCANMessage(CANMessage* message, uint32_t timeout);
KOVA_API int32_t KOVA_CALL SetRxPackageCallBack(RxPackageCallBack callback, void* user);

/* Configuration family. Both calls: timeout, in milliseconds, bounds the write of the
 * request (200 ms at the least) and the wait for the adapter's answer. */
KOVA_API int32_t KOVA_CALL SetConfigValue(uint32_t id, const void* value, const uint32_t* length,
                                          uint32_t timeout);
KOVA_API int32_t KOVA_CALL GetConfigValue(uint32_t id, void* buffer, uint32_t* length,
                                          uint32_t timeout);

#ifdef __cplusplus
}
#endif

#endif /* KOVA_H */
