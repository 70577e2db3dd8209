// What an update asks of the adapter and its nodes, in the update's own terms: each
// call gives the library's result code (KOVA_OK, KOVA_ERR_*), nothing is thrown. The
// tool implements it over the library; the tests with a scripted target on a clock
// of their own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "plan/blocks.h"
#include "update/exit_code.h"

namespace kova::flash {

// Tries of an exchange with the adapter itself: a noisy line loses a request or its
// reply now and then, while an adapter that is gone fails every try, and at once
// where its port has gone with it.
constexpr int kAdapterTries = 3;

// Why the link did not open: the line that says so and its exit code.
struct OpenRefusal {
    int exit_code = kExitAdapter;
    std::string line;
};

class UpdateTarget {
  public:
    virtual ~UpdateTarget() = default;

    virtual std::optional<OpenRefusal> open() = 0;
    // The adapter's CAN bit rate and the bootloader's command codes.
    virtual std::int32_t init(std::uint32_t bitrate) = 0;
    virtual std::int32_t check(std::uint16_t node, std::uint32_t& word1, std::uint32_t& word2) = 0;
    // The node and the adapter together to a new bus bit rate.
    virtual std::int32_t switch_bitrate(std::uint16_t node, std::uint32_t bitrate) = 0;
    // The adapter alone, back to a bit rate.
    virtual std::int32_t set_bitrate(std::uint32_t bitrate) = 0;
    virtual std::int32_t erase(std::uint16_t node) = 0;
    // wait: for the node's verdict on the block, in ms.
    virtual std::int32_t write(std::uint16_t node, const Block& block, std::uint32_t wait) = 0;
    virtual std::int32_t execute(std::uint16_t node) = 0;

    // Whether the adapter still answers a question of its own, in a few tries.
    virtual bool answers() = 0;
    // The exit code of a stop asked for (Ctrl-C, SIGTERM) since the run began.
    virtual std::optional<int> stop_asked() = 0;
    // Where the node's flash can be read back (a virtual node): the first address at
    // which it differs from the image, nothing when it holds the image.
    virtual bool verifies() const = 0;
    virtual std::optional<std::uint32_t> first_difference(std::uint16_t node) = 0;

    // Seconds on a steady clock.
    virtual double now() = 0;
};

}  // namespace kova::flash
