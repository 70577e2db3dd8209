#include "serial/rt_com.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

namespace pf = kova::platform;

namespace {

// A read ends 1 ms after the line falls silent, so a packet is handed on right after
// its last byte, and after about a second on a silent line, so that the reader looks at
// its stop flag.
constexpr pf::ReadPolicy kReadPolicy{1, 1000};
// A drain waits for the line time of what was written since the last one, plus this;
// and never longer than the margin and a few seconds, whatever was written.
constexpr std::uint64_t kDrainMarginMs = 200;
constexpr std::uint64_t kMaxDrainMs = 5000;
constexpr std::uint64_t kBitsPerByte = 10;  // start, 8 data, stop
// The reader, parked while a caller holds the port, looks this often whether the caller
// has left: a frame that comes meanwhile waits no longer to be read and stamped.
constexpr std::uint32_t kParkMs = 10;

}  // namespace

struct RT_COM::ReaderStart {
    RT_COM* self;
    std::uint32_t generation;
};

RT_COM::RT_COM(pf::SerialOpener& opener) : m_Opener(opener) {
    m_pRecvBuffer = new (std::nothrow) std::uint8_t[m_dwBufferSize];
    m_pSendBuffer = new (std::nothrow) std::uint8_t[m_dwBufferSize];
    m_hReaderGo = pf::event_create();
}

RT_COM::~RT_COM() {
    Close();
    ReapDetachedReader();
    if (m_hReaderGo != pf::kInvalidHandle) pf::event_close(m_hReaderGo);
    delete[] m_pRecvBuffer;
    m_pRecvBuffer = nullptr;
    delete[] m_pSendBuffer;
    m_pSendBuffer = nullptr;
}

bool RT_COM::Open(std::int32_t port, std::uint32_t rate) {
    if (port > kMaxPort || port < kMinPort) return false;
    if (!m_pRecvBuffer || !m_pSendBuffer || m_hReaderGo == pf::kInvalidHandle) return false;
    if (!m_Role.valid()) return false;
    // A reader that closed its own port from a callback may still be in it.
    ReapDetachedReader();
    if (m_bOpened) {
        // A port the reader saw fail is opened anew: the adapter may be back after a replug.
        if (port == m_nPort && rate == m_dcb.baud_rate && !m_bPortFailed) return true;
        Close();
    }
    m_nPort = port;

    pf::SysError error = pf::kNoError;
    m_hPort = m_Opener.open(port, error);
    if (m_hPort) error = Configure(rate);
    if (error != pf::kNoError) {
        m_dwSysErrCode = error;
        m_hPort.reset();
        return false;
    }

    m_bStop = false;
    m_bPortFailed = false;
    m_bSharedReads = m_hPort->reads_shared();
    // No reader reads from this port yet, and the one before has ended or dropped the
    // rest of its chunk: the new port's bytes follow what was read.
    m_qwPortStart = m_qwBytesRead.load();
    m_qwDecoded = m_qwPortStart.load();
    // What the last port's line still had to send is not this line's.
    m_qwUndrained = 0;
    m_qwLineFreeNs = 0;
    OnPortOpening();
    const std::uint32_t generation = ++m_dwReaderGeneration;
    const bool from_callback = OnReaderThread();
    if (from_callback) {
        // Reopened from a callback: this reader carries on with the new port once the
        // callback returns.
        m_hReadThread = m_hDetachedReader;
        m_hDetachedReader = pf::kInvalidHandle;
        m_dwHandedOver = generation;
    } else if (!StartReader(generation)) {
        m_hPort.reset();
        return false;
    }
    m_bOpened = true;
    std::printf("Open Success!\n");
    // A new reader reads nothing until here: a callback of its first frame may close or
    // reopen the port, and that must find the reader's handle and the open state stored.
    if (!from_callback) pf::event_set(m_hReaderGo);
    return true;
}

pf::SysError RT_COM::Configure(std::uint32_t rate) {
    m_hPort->purge();
    if (const pf::SysError error = m_hPort->set_queues(m_dwBufferSize, m_dwBufferSize))
        return error;
    m_dcb.baud_rate = rate;
    if (const pf::SysError error = m_hPort->set_line(m_dcb)) return error;
    // The device and the adapter settle at the new line speed before the first packet.
    pf::sleep_ms(kClosePauseMs);
    // Ignored when it fails, as the purge is: the reads still end once woken by a close.
    m_hPort->set_read_policy(kReadPolicy);
    return pf::kNoError;
}

bool RT_COM::OnReaderThread() const {
    return m_hDetachedReader != pf::kInvalidHandle && pf::thread_is_current(m_hDetachedReader);
}

bool RT_COM::StartReader(std::uint32_t generation) {
    auto* start = new (std::nothrow) ReaderStart{this, generation};
    m_hReadThread = start ? pf::thread_start(&RT_COM::ReaderMain, start) : pf::kInvalidHandle;
    if (m_hReadThread != pf::kInvalidHandle) return true;
    delete start;
    return false;
}

void RT_COM::Close() {
    // What the host wrote last (an Execute, say) goes out before the port closes.
    if (m_bOpened && !m_bPortFailed) Drain();
    if (m_hReadThread != pf::kInvalidHandle) {
        m_bStop = true;
        if (pf::thread_is_current(m_hReadThread)) {
            // Called from a callback on the reader itself: it cannot wait for its own end.
            ++m_dwReaderGeneration;
            m_hDetachedReader = m_hReadThread;
        } else {
            if (m_hPort) WakeReader();
            pf::thread_wait(m_hReadThread);
            pf::thread_close(m_hReadThread);
        }
        m_hReadThread = pf::kInvalidHandle;
    }
    if (m_hPort) {
        ReclaimRole();
        m_hPort.reset();
        pf::sleep_ms(kClosePauseMs);
    }
    m_bOpened = false;
    // A reader that closed its own port from a callback may still be in it.
    ReapDetachedReader();
}

// A silent line need not wait out the read, nor a parked reader its look. Only a reader
// that shares the port's reads parks, and a forked child's copy shares none: it touches
// neither the wake pipe nor the park's lock, which a thread of the parent may have held.
void RT_COM::WakeReader() {
    m_hPort->wake();
    if (m_hPort->reads_shared()) m_Role.wake_reader();
}

// A caller may still be inside a read of the port that is about to go: the stop flag and
// the wake end it at once. A forked child's copy has no such caller.
void RT_COM::ReclaimRole() {
    m_bStop = true;
    if (m_hPort->reads_shared()) {
        m_hPort->wake();
        while (m_Role.caller_reading()) pf::sleep_ms(1);
    }
    m_Role.reset();
}

void RT_COM::ReapDetachedReader() {
    if (m_hDetachedReader == pf::kInvalidHandle || pf::thread_is_current(m_hDetachedReader)) return;
    pf::thread_wait(m_hDetachedReader);
    pf::thread_close(m_hDetachedReader);
    m_hDetachedReader = pf::kInvalidHandle;
}

std::uint32_t RT_COM::WriteBuf(const std::uint8_t* byBuf, std::uint32_t length,
                               std::uint32_t timeout) {
    if (!byBuf) {
        std::printf("RT_COM::WriteBuf byBuf == NULL\n");
        return 0;
    }
    if (!m_bOpened) {
        std::printf("RT_COM::WriteBuf Not opened\n");
        return 0;
    }
    if (m_bPortFailed) {
        std::printf("RT_COM::WriteBuf the port has failed\n");
        return 0;
    }
    const std::uint64_t started = pf::monotonic_ns();
    const pf::Transfer sent = m_hPort->write(byBuf, length, timeout);
    if (sent.error != pf::kNoError) {
        m_dwSysErrCode = sent.error;
        std::printf("RT_COM::WriteBuf m_dwSysErrCode != ERROR_IO_PENDING\n");
        // The reader may be busy in a callback and see the hang-up only much later.
        if (pf::device_gone(sent.error)) FailPort();
        return 0;
    }
    m_qwUndrained += sent.count;
    m_qwLastWriteNs = started;
    if (m_dcb.baud_rate) {
        m_qwLineFreeNs = std::max(m_qwLineFreeNs, started) +
                         std::uint64_t{sent.count} * kBitsPerByte * 1000000000 / m_dcb.baud_rate;
    }
    // A packet cut short is not a packet sent.
    return sent.count == length ? length : 0;
}

std::uint32_t RT_COM::SendPackage(const CANMessage* record, std::uint32_t writeTimeout) {
    if (!record) {
        std::printf("buf == NULL\n");
        return 0;
    }
    if (!m_pSendBuffer) return 0;
    std::uint8_t bytes[sizeof(CANMessage)];
    std::memcpy(bytes, record, sizeof bytes);
    const kova::serial::PacketBytes specials{m_byHead, m_byTail, m_byEscape};
    const std::uint32_t n =
        kova::serial::encode_packet(bytes, sizeof bytes, specials, m_pSendBuffer);
    return WriteBuf(m_pSendBuffer, n, writeTimeout);
}

bool RT_COM::UnpackByte(std::uint8_t b) {
    const kova::serial::PacketBytes specials{m_byHead, m_byTail, m_byEscape};
    std::uint32_t length = 0;
    if (!kova::serial::unpack_byte(m_Decoder, b, specials, m_pRecvBuffer, m_dwBufferSize, length)) {
        return false;
    }
    m_dwRecvLength = length;
    return true;
}

void RT_COM::SetPackageCallback(kova::serial::PackageCallback callback, void* user) {
    if (!callback) {
        m_Package.store(callback, user);
        return;
    }
    m_Role.need_reader([this] { return m_bStop || m_bPortFailed; });
    m_Package.store(callback, user);
    m_Role.release_reader();
}

void RT_COM::ReaderReads() {
    if (!m_Role.caller_holds()) return;
    m_Role.need_reader([this] { return m_bStop || m_bPortFailed; });
    m_Role.release_reader();
}

void RT_COM::OnPackage(const std::uint8_t* data, std::uint32_t length) {
    CallPackageCallback(data, length);
}

void RT_COM::OnRawData(const std::uint8_t* data, std::uint32_t length) {
    m_RawData.dispatch(data, length);
}

void RT_COM::ReaderMain(void* arg) {
    const ReaderStart start = *static_cast<ReaderStart*>(arg);
    delete static_cast<ReaderStart*>(arg);
    pf::event_wait(start.self->m_hReaderGo, pf::kInfinite);
    start.self->ReadLoop(start.generation);
}

// Whichever side sees the device go first, the reader or a write, fails the port once.
void RT_COM::FailPort() {
    if (m_bPortFailed.exchange(true)) return;
    m_hPort->wake();
    m_Role.wake_reader();
    OnPortFailed();
}

bool RT_COM::StillReading(std::uint32_t& generation) const {
    if (m_bStop || m_bPortFailed) return false;
    const std::uint32_t current = m_dwReaderGeneration;
    if (current == generation) return true;
    if (m_dwHandedOver != current) return false;
    generation = current;  // a callback reopened the port on this thread
    return true;
}

void RT_COM::ReadLoop(std::uint32_t generation) {
    std::uint8_t chunk[kChunkSize];
    while (StillReading(generation)) {
        if (m_Role.caller_holds()) {
            m_Role.park(kParkMs);
            continue;
        }
        const pf::Transfer got = m_hPort->read(chunk, kChunkSize);
        if (got.error != pf::kNoError) {
            // A close wakes reads; only a failure on a port still in use counts.
            if (!StillReading(generation)) return;
            // An unplugged adapter fails every read at once: stop reading, so that
            // waiting calls end and the next open with these settings opens anew.
            m_dwReadErrCode = got.error;
            FailPort();
            return;
        }
        if (got.count > 0) ProcessChunk(chunk, got.count, generation);
        OfferRole();
    }
}

// Only at the end of a read, and never with a callback installed: the callback runs on
// the reader thread alone.
void RT_COM::OfferRole() {
    if (!m_bSharedReads || m_Package.installed()) return;
    if (m_Role.give_to_caller()) OnReadRoleGiven();
}

// The same read and decode as the reader's, and a failure it meets fails the port as the
// reader's would. A close sets the stop flag before it waits for the caller to leave the
// read, and the role word orders the two: the port is never read once it is going.
bool RT_COM::ReadForCaller(std::uint32_t idle_ms) {
    if (!m_Role.begin_read()) return false;
    if (m_bStop || m_bPortFailed || !m_bSharedReads || m_Package.installed()) {
        m_Role.hand_back();
        return false;
    }
    const std::uint32_t generation = m_dwReaderGeneration;
    std::uint8_t chunk[kChunkSize];
    const pf::Transfer got = m_hPort->read_within(chunk, kChunkSize, idle_ms);
    if (got.error != pf::kNoError) {
        if (!m_bStop && generation == m_dwReaderGeneration) {
            m_dwReadErrCode = got.error;
            FailPort();
        }
    } else if (got.count > 0) {
        ProcessChunk(chunk, got.count, generation);
    }
    // A silent line goes back to the reader: the caller then waits on its event, which a
    // close or a failure ends at once.
    if (got.count == 0) {
        m_Role.hand_back();
    } else {
        m_Role.end_read();
    }
    return true;
}

// The port counts what its reads took and what waits in one look, so the mark needs
// nothing from the reader: a caller woken by a packet takes it at once, wherever the
// reader stands in the rest of its chunk.
std::uint64_t RT_COM::InputMark() {
    if (!m_bOpened || !m_hPort) return m_qwBytesRead;
    return m_qwPortStart + m_hPort->input_mark();
}

pf::Drained RT_COM::Drain() {
    if (!m_bOpened || m_bPortFailed || !m_hPort) return pf::Drained::kStuck;
    const std::uint64_t line_ms =
        m_dcb.baud_rate ? m_qwUndrained * kBitsPerByte * 1000 / m_dcb.baud_rate : 0;
    m_qwUndrained = 0;
    return m_hPort->drain(static_cast<std::uint32_t>(
        std::min<std::uint64_t>(kDrainMarginMs + line_ms, kDrainMarginMs + kMaxDrainMs)));
}

// Counts what a read took and decodes it, on whichever thread holds the read role.
void RT_COM::ProcessChunk(const std::uint8_t* chunk, std::uint32_t n, std::uint32_t generation) {
    const std::uint64_t base = m_qwBytesRead;
    m_qwBytesRead = base + n;
    OnRawData(chunk, n);
    for (std::uint32_t i = 0; i < n; ++i) {
        // The head byte is escaped inside a packet: seen raw, the first of a pair starts
        // one. A packet whose first byte came before a mark started before it.
        const bool head = chunk[i] == m_byHead;
        if (head && !m_bAfterHead) m_qwPacketStart = base + i;
        m_bAfterHead = head;
        const std::uint32_t damaged = m_Decoder.damaged;
        const bool delivered = UnpackByte(chunk[i]);
        if (m_Decoder.damaged != damaged) m_qwDamagedTo = base + i + 1;
        if (!delivered) continue;
        OnPackage(m_pRecvBuffer, m_dwRecvLength);
        // A callback may have closed or reopened the port, or a close waits for this
        // reader: the rest is not for the host any more.
        if (m_bStop || generation != m_dwReaderGeneration) return;
    }
    m_qwDecoded = base + n;
}
