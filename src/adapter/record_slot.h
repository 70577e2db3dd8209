// A one-record mailbox written by the reader thread and copied by callers. A
// sequence lock keeps every copy whole: a copy that overlapped a store is taken again.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>

#include "kova.h"

namespace kova::adapter {

class RecordSlot {
  public:
    // Only the reader thread stores.
    void store(const void* record) {
        const std::uint32_t s = seq_.load(std::memory_order_relaxed);
        seq_.store(s + 1, std::memory_order_relaxed);
        copy_in(record);
        seq_.store(s + 2, std::memory_order_release);
    }

    CANMessage load() const {
        for (;;) {
            const std::uint32_t before = seq_.load(std::memory_order_acquire);
            if (before & 1u) continue;
            CANMessage copy = copy_out();
            if (seq_.load(std::memory_order_relaxed) == before) return copy;
        }
    }

  private:
    // Word-wise atomic copies. A reader that sees any word of a newer store also sees
    // the odd sequence stored before it (release on the word, acquire on the load), so
    // a torn copy always fails the sequence check.
    void copy_in(const void* record) {
        std::uint32_t words[4];
        std::memcpy(words, record, sizeof words);
        for (int i = 0; i < 4; ++i) words_[i].store(words[i], std::memory_order_release);
    }
    CANMessage copy_out() const {
        std::uint32_t words[4];
        for (int i = 0; i < 4; ++i) words[i] = words_[i].load(std::memory_order_acquire);
        CANMessage m;
        std::memcpy(&m, words, sizeof m);
        return m;
    }

    std::atomic<std::uint32_t> seq_{0};
    std::atomic<std::uint32_t> words_[4] = {};
};

}  // namespace kova::adapter
