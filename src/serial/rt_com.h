// RT_COM: the framed serial channel to the adapter. Opens and configures the port,
// writes packets with a time-out and runs the reader thread, which decodes the
// incoming bytes and hands every good packet to OnPackage. A read that fails, or a
// write that finds the device gone, marks the port failed; until it is opened anew,
// sends fail at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "kova.h"
#include "platform/platform.h"
#include "serial/callback_slot.h"
#include "serial/framing.h"
#include "serial/read_role.h"

class RT_COM {
  public:
    explicit RT_COM(kova::platform::SerialOpener& opener = kova::platform::system_serial());
    virtual ~RT_COM();
    RT_COM(const RT_COM&) = delete;
    RT_COM& operator=(const RT_COM&) = delete;

    bool Open(std::int32_t port, std::uint32_t rate);
    void Close();
    std::uint32_t WriteBuf(const std::uint8_t* byBuf, std::uint32_t length, std::uint32_t timeout);
    std::uint32_t SendPackage(const CANMessage* record, std::uint32_t writeTimeout);
    bool UnpackByte(std::uint8_t b);

    // A callback runs on the reader thread only: it is installed with the reader reading.
    void SetPackageCallback(kova::serial::PackageCallback callback, void* user);
    // Anything but a wait for a bus frame needs the reader thread reading: returns once it
    // is (docs/threads.md, "Who reads the port").
    void ReaderReads();
    bool IsOpened() const { return m_bOpened; }
    // True on the reader thread while it runs the host's package callback.
    bool InCallback() const { return m_Package.running_here(); }
    // The reader or a write saw the port fail (a hang-up, an adapter unplugged): nothing
    // more is read or written until the port is opened anew.
    bool PortFailed() const { return m_bPortFailed; }
    // The system's code of the last failure that Open or WriteBuf met (callers' side).
    std::uint32_t SysErrCode() const { return m_dwSysErrCode; }
    // The system's code of the read failure that failed the port (reader's side).
    std::uint32_t ReadErrCode() const { return m_dwReadErrCode; }
    // Where the byte stream from the adapter stands now: every packet that starts at or
    // beyond this index came after the call, however far the reader is behind, and every
    // packet that came before starts below it.
    std::uint64_t InputMark();
    // Where the decoding of what was read stands: every byte below it has been decoded.
    std::uint64_t DecodedMark() const { return m_qwDecoded; }
    // When the last byte written leaves the line at its baud rate, if the bytes went out
    // one after another from their writes on: a reply cannot come before. A port with no
    // line behind it (a pseudo-terminal) says nothing of this, so the link keeps its own.
    std::uint64_t LineFreeNs() const { return m_qwLineFreeNs; }
    // When the last write that the port took began; 0 before the first.
    std::uint64_t LastWriteNs() const { return m_qwLastWriteNs; }
    // Returns once the port has sent every byte written to it, within the line time of
    // those bytes and a margin; kStuck also when the port is not open or has failed.
    kova::platform::Drained Drain();

    // Port numbers whose decimal text fits the five characters of the port path.
    static constexpr std::int32_t kMaxPort = 99999;
    static constexpr std::int32_t kMinPort = -9999;
    static constexpr std::uint32_t kChunkSize = 1024;
    static constexpr std::uint32_t kClosePauseMs = 60;

  protected:
    // A caller that waits for a bus frame: between the two, the reader hands it the port
    // when no callback is installed, and ReadForCaller reads and decodes one chunk, ending
    // on a silent line after idle_ms and then giving the port back; false when the caller
    // does not hold the port.
    void BeginCallerWait() { m_Role.enter(); }
    void EndCallerWait() { m_Role.leave(); }
    bool ReadForCaller(std::uint32_t idle_ms);
    // The reader has handed the port to the waiting caller, which is to be woken.
    virtual void OnReadRoleGiven() {}

    virtual void OnPackage(const std::uint8_t* data, std::uint32_t length);
    virtual void OnRawData(const std::uint8_t* data, std::uint32_t length);
    // Once, when the reader or a write has seen the port fail: the reader stops reading.
    virtual void OnPortFailed() {}
    // Once a new port is set up, before the reader reads from it: nothing the earlier
    // port left behind may pass for what the new one brings.
    virtual void OnPortOpening() {}

    // Hands a packet to the host's package callback, if one is installed.
    void CallPackageCallback(const std::uint8_t* data, std::uint32_t length) {
        m_Package.dispatch(data, length);
    }
    // Where the packet that OnPackage is handed starts in the byte stream.
    std::uint64_t PacketStart() const { return m_qwPacketStart; }
    // Just past the byte at which the decoder last found a packet damaged (0: never).
    std::uint64_t DamagedTo() const { return m_qwDamagedTo; }

  private:
    kova::serial::CallbackSlot m_Package;                 // m_pfnPackage with m_pPackageUser
    kova::serial::CallbackSlot m_RawData;                 // m_pfnRawData with m_pRawDataUser
    std::unique_ptr<kova::platform::SerialPort> m_hPort;  // null: no port
    kova::platform::Handle m_hReadThread = kova::platform::kInvalidHandle;
    // Set once Open has stored all it sets: only then may a new reader start reading.
    kova::platform::Handle m_hReaderGo = kova::platform::kInvalidHandle;
    const std::uint8_t m_byHead = 0xAA;
    const std::uint8_t m_byTail = 0x55;
    const std::uint8_t m_byEscape = 0xA5;
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bOpened{false};
    std::atomic<bool> m_bPortFailed{false};
    // The port may be read by a waiting caller as well (SerialPort::reads_shared).
    std::atomic<bool> m_bSharedReads{false};
    kova::serial::ReadRole m_Role;
    // Bytes the reader has taken from the ports; the start of the packet being decoded.
    std::atomic<std::uint64_t> m_qwBytesRead{0};
    // Bytes the holder of the read role has decoded, as the count above.
    std::atomic<std::uint64_t> m_qwDecoded{0};
    // Where the current port's first byte stands in that stream.
    std::atomic<std::uint64_t> m_qwPortStart{0};
    std::uint64_t m_qwPacketStart = 0;
    std::uint64_t m_qwDamagedTo = 0;  // by whoever holds the read role
    bool m_bAfterHead = false;        // the last byte read was a raw head byte
    // Bytes written since the last drain, for its bound; when the line is free again.
    std::uint64_t m_qwUndrained = 0;
    std::uint64_t m_qwLineFreeNs = 0;
    std::uint64_t m_qwLastWriteNs = 0;
    kova::platform::LineSettings m_dcb;
    const std::uint32_t m_dwBufferSize = kova::serial::kBufferSize;
    std::uint8_t* m_pRecvBuffer = nullptr;
    std::uint8_t* m_pSendBuffer = nullptr;
    // The decoder follows the byte stream beside its receive buffer, and like it
    // survives closing and reopening the port.
    kova::serial::DecoderState m_Decoder;
    std::uint32_t m_dwRecvLength = 0;
    std::int32_t m_nPort = 0;
    std::atomic<std::uint32_t> m_dwSysErrCode{0};
    std::atomic<std::uint32_t> m_dwReadErrCode{0};

    struct ReaderStart;
    static void ReaderMain(void* start);
    void ReadLoop(std::uint32_t generation);
    void OfferRole();
    void ReclaimRole();
    void WakeReader();
    void ProcessChunk(const std::uint8_t* chunk, std::uint32_t n, std::uint32_t generation);
    bool StillReading(std::uint32_t& generation) const;
    void FailPort();
    bool OnReaderThread() const;
    bool StartReader(std::uint32_t generation);
    kova::platform::SysError Configure(std::uint32_t rate);
    void ReapDetachedReader();

    kova::platform::SerialOpener& m_Opener;
    // Each port the reader serves has its generation; a reader stops when the current
    // generation is no longer its own, so the rest of a chunk from a port that a callback
    // closed or replaced is dropped.
    std::atomic<std::uint32_t> m_dwReaderGeneration{0};
    // Open and Close made from a callback run on the reader itself, which cannot wait
    // for its own end: Close leaves it here, to end once the callback returns and to be
    // waited for by the next call from another thread; an Open that follows takes it
    // back and hands it the new port's generation (m_dwHandedOver, used on the reader
    // only). So one reader at most exists, and no reader ever waits for another.
    kova::platform::Handle m_hDetachedReader = kova::platform::kInvalidHandle;
    std::uint32_t m_dwHandedOver = 0;
};
