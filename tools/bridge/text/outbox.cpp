#include "text/outbox.h"

namespace kova::bridge {

bool Outbox::push_frame(std::string text) {
    if (frames_ >= frame_limit_) {
        ++dropped_;
        return false;
    }
    ++frames_;
    queue_.push_back(std::move(text));
    return true;
}

bool Outbox::push_answer(std::string text) {
    if (answer_bytes_ + text.size() > answer_limit_) return false;
    answer_bytes_ += text.size();
    queue_.push_back(std::move(text));
    return true;
}

std::string Outbox::take() {
    std::string all;
    for (const std::string& text : queue_) all += text;
    queue_.clear();
    frames_ = 0;
    answer_bytes_ = 0;
    return all;
}

std::uint64_t Outbox::take_unreported_drops() {
    const std::uint64_t news = dropped_ - reported_;
    reported_ = dropped_;
    return news;
}

}  // namespace kova::bridge
