// --simulate on Linux: kova::sim's virtual adapter on a pseudo-terminal, with
// physical timing so that the figures of a run are those of a real line.
#include "app/simulation.h"

#include <system_error>

#include "app/tool_error.h"
#include "cli/command_line.h"
#include "kova_sim/adapter.h"

namespace kova::flash {
namespace {

class VirtualSimulation : public Simulation {
  public:
    VirtualSimulation(std::uint32_t baud, const SimulatedNode& nodes,
                      const SimulateOptions& options)
        : adapter_(adapter_options(baud, nodes.bitrate)) {
        for (const std::uint16_t address : nodes.addresses) {
            sim::VirtualNode& node = adapter_.add_node(config(nodes, address));
            // A retry is a new block to the node: the failing writes are consecutive indices.
            for (unsigned i = 0; options.fail_block != 0 && i < options.fail_times; ++i) {
                node.fail_block_index(static_cast<std::uint32_t>(options.fail_block - 1 + i));
            }
        }
    }

    std::int32_t port() const override { return adapter_.port_number(); }

    std::optional<std::uint32_t> first_difference(std::uint16_t address,
                                                  const Image& image) override {
        const sim::VirtualNode& node = *adapter_.node(address);
        const std::vector<std::uint8_t> flash = node.flash();
        const std::uint64_t base = node.flash_base();
        for (const Segment& s : image.segments) {
            for (std::size_t i = 0; i < s.bytes.size(); ++i) {
                const std::uint64_t at = s.address + i;
                if (at < base || at - base >= flash.size() || flash[at - base] != s.bytes[i]) {
                    return static_cast<std::uint32_t>(at);
                }
            }
        }
        return std::nullopt;
    }

  private:
    static sim::AdapterOptions adapter_options(std::uint32_t baud, std::uint32_t bitrate) {
        sim::AdapterOptions options;
        options.physical_timing = true;
        options.line_baud = baud;
        options.bus_bitrate = bitrate;
        return options;
    }

    static sim::NodeConfig config(const SimulatedNode& node, std::uint16_t address) {
        sim::NodeConfig config;
        config.address = address;
        config.bitrate = node.bitrate;
        config.flash_base = node.flash_base;
        config.flash_size = node.flash_size;
        config.commands = node.codes;
        return config;
    }

    sim::VirtualAdapter adapter_;
};

}  // namespace

std::unique_ptr<Simulation> start_simulation(std::uint32_t baud, const SimulatedNode& node,
                                             const SimulateOptions& options) {
    try {
        return std::make_unique<VirtualSimulation>(baud, node, options);
    } catch (const std::system_error& e) {
        throw ToolError(kExitFailed, std::string("cannot start the virtual adapter: ") + e.what() +
                                         "; check that /dev/ptmx is there and usable");
    }
}

}  // namespace kova::flash
