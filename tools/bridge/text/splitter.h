// Cuts a byte stream into messages that each end with one terminator byte. A message
// longer than the bound is a client that talks nonsense or floods: the splitter stops
// and says so, instead of growing without limit.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kova::bridge {

class Splitter {
  public:
    Splitter(char terminator, std::size_t limit) : terminator_(terminator), limit_(limit) {}

    // Hands every complete message (terminator left off) to on_message; false once the
    // part after the last terminator has grown past the bound.
    template <class OnMessage>
    bool feed(std::string_view bytes, OnMessage&& on_message) {
        for (char c : bytes) {
            if (c == terminator_) {
                on_message(std::string_view(part_));
                part_.clear();
            } else if (part_.size() == limit_) {
                return false;
            } else {
                part_.push_back(c);
            }
        }
        return true;
    }

  private:
    char terminator_;
    std::size_t limit_;
    std::string part_;
};

}  // namespace kova::bridge
