// The update's target over the library's exports: the link kova-flash opens (a real
// adapter or the virtual one of --simulate), each call run so that Ctrl-C is seen.
#pragma once

#include <functional>
#include <string>

#include "app/connection.h"
#include "cli/command_line.h"
#include "update/update_target.h"

namespace kova::flash {

struct TargetHooks {
    LineSink library;                 // the library's own lines
    std::function<void()> opened;     // the link is open: name() and port() tell which
    std::function<void()> abandoned;  // the last word when Ctrl-C abandons a call
    bool erase_counted = false;       // an erase's seconds counted on a terminal
};

class LibraryTarget : public UpdateTarget {
  public:
    LibraryTarget(const FlashCommand& command, const Image& image, TargetHooks hooks);

    std::optional<OpenRefusal> open() override;
    std::int32_t init(std::uint32_t bitrate) override;
    std::int32_t check(std::uint16_t node, std::uint32_t& word1, std::uint32_t& word2) override;
    std::int32_t switch_bitrate(std::uint16_t node, std::uint32_t bitrate) override;
    std::int32_t set_bitrate(std::uint32_t bitrate) override;
    std::int32_t erase(std::uint16_t node) override;
    std::int32_t write(std::uint16_t node, const Block& block, std::uint32_t wait) override;
    std::int32_t execute(std::uint16_t node) override;
    bool answers() override;
    std::optional<int> stop_asked() override;
    bool verifies() const override { return link_.simulation != nullptr; }
    std::optional<std::uint32_t> first_difference(std::uint16_t node) override;
    double now() override;

    // Once open: the adapter's port as messages name it, and its number.
    std::string name() const { return link_.adapter->name(); }
    std::int32_t port() const { return link_.port; }

  private:
    const FlashCommand& c_;
    const Image& image_;
    TargetHooks hooks_;
    Connection link_;
};

}  // namespace kova::flash
