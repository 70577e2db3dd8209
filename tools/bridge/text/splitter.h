// Cuts a byte stream into messages that each end with one terminator byte. A message
// longer than the bound is a client that talks nonsense or floods: the splitter says so
// and drops that message's bytes up to its terminator, instead of growing without limit.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kova::bridge {

class Splitter {
  public:
    Splitter(char terminator, std::size_t limit) : terminator_(terminator), limit_(limit) {}

    // Hands every complete message (terminator left off) to on_message; false when a
    // message grew past the bound in these bytes.
    template <class OnMessage>
    bool feed(std::string_view bytes, OnMessage&& on_message) {
        bool fits = true;
        for (char c : bytes) {
            if (c == terminator_) {
                if (!skipping_) on_message(std::string_view(part_));
                skipping_ = false;
                part_.clear();
            } else if (!skipping_ && part_.size() == limit_) {
                fits = false;
                skipping_ = true;
                part_.clear();
            } else if (!skipping_) {
                part_.push_back(c);
            }
        }
        return fits;
    }

  private:
    char terminator_;
    std::size_t limit_;
    std::string part_;
    bool skipping_ = false;
};

}  // namespace kova::bridge
