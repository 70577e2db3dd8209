#include "kova_sim/can_frame.h"

#include <algorithm>

namespace kova::sim {
namespace {

constexpr std::uint32_t kExtendedMask = 0x1FFFFFFF;
constexpr std::uint32_t kStandardMask = 0x7FF;
constexpr std::uint16_t kCrc15Polynomial = 0x4599;

// The unstuffed bits from SOF to the end of the CRC sequence, most significant first.
class BitSequence {
  public:
    void put(std::uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) bits_[size_++] = (value >> i) & 1;
    }
    void put_crc() {
        std::uint16_t crc = 0;
        for (std::size_t i = 0; i < size_; ++i) {
            const bool feedback = bits_[i] != ((crc >> 14) & 1);
            crc = static_cast<std::uint16_t>((crc << 1) & 0x7FFF);
            if (feedback) crc ^= kCrc15Polynomial;
        }
        put(crc, 15);
    }
    // After five equal bits the sender adds one of the other value, which starts the next run.
    std::uint32_t stuffed_size() const {
        std::uint32_t total = static_cast<std::uint32_t>(size_);
        int run = 0;
        std::uint8_t last = 2;
        for (std::size_t i = 0; i < size_; ++i) {
            if (bits_[i] == last) {
                ++run;
            } else {
                last = bits_[i];
                run = 1;
            }
            if (run == 5) {
                ++total;
                last ^= 1;
                run = 1;
            }
        }
        return total;
    }

  private:
    std::array<std::uint8_t, 1 + 32 + 6 + 64 + 15> bits_{};
    std::size_t size_ = 0;
};

}  // namespace

CanFrame frame_from_record(const CANMessage& record) {
    CanFrame frame;
    frame.extended = record.Format != 0;
    frame.remote = record.Request != 0;
    frame.id = record.ID & (frame.extended ? kExtendedMask : kStandardMask);
    frame.dlc = std::min<std::uint8_t>(record.DataLen, 8);
    if (!frame.remote) std::copy_n(record.Data, frame.dlc, frame.data.begin());
    return frame;
}

CANMessage record_from_frame(const CanFrame& frame) {
    CANMessage record{};
    record.ID = frame.id;
    if (!frame.remote) std::copy_n(frame.data.begin(), frame.dlc, record.Data);
    record.DataLen = frame.dlc;
    record.Format = frame.extended ? 1 : 0;
    record.Request = frame.remote ? 1 : 0;
    return record;
}

std::uint32_t stuffed_bits(const CanFrame& frame) {
    BitSequence bits;
    bits.put(0, 1);  // SOF
    if (frame.extended) {
        bits.put(frame.id >> 18, 11);
        bits.put(0b11, 2);  // SRR, IDE
        bits.put(frame.id & 0x3FFFF, 18);
        bits.put(frame.remote ? 1 : 0, 1);
        bits.put(0, 2);  // r1, r0
    } else {
        bits.put(frame.id, 11);
        bits.put(frame.remote ? 1 : 0, 1);
        bits.put(0, 2);  // IDE, r0
    }
    bits.put(frame.dlc, 4);
    if (!frame.remote) {
        for (std::uint8_t i = 0; i < frame.dlc; ++i) bits.put(frame.data[i], 8);
    }
    bits.put_crc();
    return bits.stuffed_size();
}

std::uint32_t arbitration_key(const CanFrame& frame) {
    const std::uint32_t rtr = frame.remote ? 1 : 0;
    if (!frame.extended) return (frame.id & kStandardMask) << 21 | rtr << 20;
    // SRR and IDE are recessive: a standard frame with the same base identifier wins.
    return (frame.id >> 18) << 21 | 0b11 << 19 | (frame.id & 0x3FFFF) << 1 | rtr;
}

}  // namespace kova::sim
