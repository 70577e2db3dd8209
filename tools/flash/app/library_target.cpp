/*
 * Carries out each update step as one library call on the link that open() makes, and passes the
 * call's result code back unchanged. open() must succeed first, since the other steps go through
 * link_.adapter. The calls are handed to the adapter as lambdas; erase() adds its own rule for
 * when an interrupt may abandon the call.
 */
#include "app/library_target.h"

#include <chrono>
#include <iostream>
#include <optional>

#include "app/elapsed_line.h"
#include "app/interrupt.h"
#include "app/tool_error.h"
#include "kova.h"

namespace kova::flash {

// The command and image are kept by reference, so both must outlive this object.
LibraryTarget::LibraryTarget(const FlashCommand& command, const Image& image, TargetHooks hooks)
    : c_(command), image_(image), hooks_(std::move(hooks)) {}

std::optional<OpenRefusal> LibraryTarget::open() {
    try {
        // link_ is set before hooks_.opened() runs, so that hook can already use name() and
        // port().
        link_ = c_.link.simulate ? connect(c_.link, hooks_.library, node_for(image_, c_), c_.sim)
                                 : connect(c_.link, hooks_.library);
    } catch (const ToolError& e) {
        // Only a ToolError becomes a refusal; any other exception passes through to the caller.
        return OpenRefusal{e.exit_code(), e.what()};
    }
    link_.adapter->on_abandon(hooks_.abandoned);
    hooks_.opened();
    return std::nullopt;
}

std::int32_t LibraryTarget::init(std::uint32_t bitrate) {
    return link_.adapter->call([&] { return KOVA_Init(bitrate, c_.codes.data()); });
}

std::int32_t LibraryTarget::check(std::uint16_t node, std::uint32_t& word1, std::uint32_t& word2) {
    return link_.adapter->call(
        [&] { return KOVA_NodeCheck(node, &word1, &word2, c_.link.timeout); });
}

std::int32_t LibraryTarget::switch_bitrate(std::uint16_t node, std::uint32_t bitrate) {
    return link_.adapter->call([&] { return KOVA_SetNewBaudRate(node, bitrate, c_.link.timeout); });
}

std::int32_t LibraryTarget::set_bitrate(std::uint32_t bitrate) {
    return link_.adapter->write_bitrate(bitrate, c_.link.timeout);
}

// An erase cut short can leave a node that starts nothing: the first Ctrl-C waits.
std::int32_t LibraryTarget::erase(std::uint16_t node) {
    std::optional<ElapsedLine> counting;
    if (hooks_.erase_counted)
        counting.emplace("node " + std::to_string(node) + " erasing", std::cerr);
    const auto leave = [&](unsigned signals) {
        // With signals at 1 this prints the line and returns false, so the erase goes on; at 2 it
        // returns true without a line.
        if (signals > 1) return true;
        const std::string line = "kova-flash: node " + std::to_string(node) +
                                 " is erasing; waiting for the erase to end (Ctrl-C again to "
                                 "leave now)";
        if (counting) {
            counting->note(line);
        } else {
            std::cerr << line << std::endl;
        }
        return false;
    };
    return link_.adapter->call(
        [&] { return KOVA_Erase(node, c_.erase_argument, c_.erase_timeout); }, leave);
}

std::int32_t LibraryTarget::write(std::uint16_t node, const Block& block, std::uint32_t wait) {
    return link_.adapter->call(
        [&] { return KOVA_Write(node, block.address, block.data, block.size, wait); });
}

std::int32_t LibraryTarget::execute(std::uint16_t node) {
    return link_.adapter->call([&] { return KOVA_Excute(node, c_.execute_argument); });
}

bool LibraryTarget::answers() {
    return link_.adapter->answers(c_.link.timeout);
}

std::optional<int> LibraryTarget::stop_asked() {
    if (!interrupted()) return std::nullopt;
    // SIGTERM or a hang-up decides the code even if a Ctrl-C came before or after it.
    return interrupt_exit_code();
}

std::optional<std::uint32_t> LibraryTarget::first_difference(std::uint16_t node) {
    // Needs a simulated link: call it only when verifies() is true, as simulation is null
    // otherwise.
    return link_.simulation->first_difference(node, image_);
}

double LibraryTarget::now() {
    using Clock = std::chrono::steady_clock;
    // Seconds from an arbitrary start that never run backwards: only the difference of two
    // readings means anything.
    return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

}  // namespace kova::flash
