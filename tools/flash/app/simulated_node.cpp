#include "app/simulation.h"

#include <algorithm>

#include "app/tool_error.h"
#include "cli/command_line.h"
#include "cli/commands.h"

namespace kova::flash {
namespace {

constexpr std::uint64_t kPage = 4096;
// The virtual flash is memory in this process; a sparse image could ask for gigabytes.
constexpr std::uint64_t kMaxFlash = 64u << 20;

}  // namespace

SimulatedNode node_for(const Image& image, const FlashCommand& command) {
    SimulatedNode node;
    node.addresses = command.nodes;
    node.bitrate = *command.link.bitrate;
    node.codes = command.codes;
    if (image.segments.empty()) return node;
    const std::uint64_t first =
        command.flash_base ? *command.flash_base : image.segments.front().address / kPage * kPage;
    const Segment& last = image.segments.back();
    const std::uint64_t end =
        std::max(first + kPage, (last.address + last.bytes.size() + kPage - 1) / kPage * kPage);
    if (end - first > kMaxFlash) {
        throw ToolError(kExitUsage, "the image spans " + std::to_string((end - first) >> 20) +
                                        " MiB, more than a virtual node's 64 MiB of flash");
    }
    node.flash_base = static_cast<std::uint32_t>(first);
    node.flash_size = static_cast<std::uint32_t>(end - first);
    return node;
}

}  // namespace kova::flash
