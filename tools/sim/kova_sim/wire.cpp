#include "kova_sim/wire.h"

#include <numeric>

namespace kova::sim {
namespace {

bool special(std::uint8_t b) {
    return b == kHead || b == kTail || b == kEscape;
}

void put_stuffed(std::vector<std::uint8_t>& out, std::uint8_t b) {
    if (special(b)) out.push_back(kEscape);
    out.push_back(b);
}

std::uint8_t sum(std::span<const std::uint8_t> bytes) {
    return static_cast<std::uint8_t>(std::accumulate(bytes.begin(), bytes.end(), 0u));
}

}  // namespace

std::vector<std::uint8_t> encode_packet(std::span<const std::uint8_t> payload) {
    std::vector<std::uint8_t> out{kHead, kHead};
    out.reserve(2 * payload.size() + 6);
    for (std::uint8_t b : payload) put_stuffed(out, b);
    put_stuffed(out, sum(payload));
    out.push_back(kTail);
    out.push_back(kTail);
    return out;
}

bool PacketDecoder::feed(std::uint8_t b) {
    if (state_ == State::kEscaped) {  // taken as data, whatever it is
        state_ = State::kInside;
        after_head_ = after_tail_ = false;
        store(b);
        return false;
    }
    if (b == kHead && after_head_) {
        if (state_ == State::kInside && !body_.empty()) ++bad_;  // abandoned by a new start
        state_ = State::kInside;
        body_.clear();
        after_tail_ = false;
        return false;
    }
    after_head_ = b == kHead;
    if (state_ == State::kOutside) return false;
    if (b == kTail && after_tail_) return finish();
    after_tail_ = b == kTail;
    if (b == kEscape && state_ == State::kInside) {
        state_ = State::kEscaped;
    } else if (state_ == State::kInside) {
        store(b);
    }
    return false;
}

void PacketDecoder::store(std::uint8_t b) {
    // Room for the payload, its sum and the first tail byte, which comes in as data.
    if (body_.size() == kMaxPayload + 2) {
        ++bad_;
        state_ = State::kOverflow;
        return;
    }
    body_.push_back(b);
}

bool PacketDecoder::finish() {
    const bool overflowed = state_ == State::kOverflow;
    state_ = State::kOutside;
    after_tail_ = false;
    if (overflowed) return false;
    if (body_.size() < 2) {
        ++bad_;
        return false;
    }
    const std::span<const std::uint8_t> payload(body_.data(), body_.size() - 2);
    if (sum(payload) != body_[body_.size() - 2]) {
        ++bad_;
        return false;
    }
    payload_.assign(payload.begin(), payload.end());
    return true;
}

}  // namespace kova::sim
