// --simulate: a virtual adapter with one virtual bootloader node, served in this
// process on a pseudo-terminal that the library opens like any port, with the
// line and the bus timed as real ones are.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "cli/simulate_options.h"
#include "image/image.h"
#include "tables/command_codes.h"

namespace kova::flash {

struct FlashCommand;

// The virtual nodes: their addresses, bit rate and codes, and the flash each has.
struct SimulatedNode {
    std::vector<std::uint16_t> addresses = {1};
    std::uint32_t bitrate = 500000;
    std::array<std::uint8_t, 8> codes = tables::kReferenceCodes;
    std::uint32_t flash_base = 0x08000000;
    std::uint32_t flash_size = 256 * 1024;
};

// The nodes that command flashes, their flash spanning image (from --flash-base where
// given); throws ToolError when no virtual node can hold it.
SimulatedNode node_for(const Image& image, const FlashCommand& command);

class Simulation {
  public:
    virtual ~Simulation() = default;
    virtual std::int32_t port() const = 0;
    // The first address at which node's flash differs from image, if any.
    virtual std::optional<std::uint32_t> first_difference(std::uint16_t node,
                                                          const Image& image) = 0;
};

// Starts the adapter, its line at baud, with the node on its bus; throws ToolError
// where the system has no pseudo-terminals.
std::unique_ptr<Simulation> start_simulation(std::uint32_t baud, const SimulatedNode& node,
                                             const SimulateOptions& options);

}  // namespace kova::flash
