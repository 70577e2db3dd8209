#include "plan/fit.h"

#include "common/format.h"

namespace kova::flash {
namespace {}  // namespace

std::optional<std::string> misfit(const Image& image, std::uint32_t flash_size,
                                  std::optional<std::uint32_t> flash_base) {
    if (image.segments.empty()) return std::nullopt;
    const std::uint64_t first = image.segments.front().address;
    const Segment& last = image.segments.back();
    const std::uint64_t end = last.address + std::uint64_t{last.bytes.size()};
    const std::string flash = std::to_string(flash_size) + " bytes of flash";
    if (flash_base) {
        const std::uint64_t flash_end = std::uint64_t{*flash_base} + flash_size;
        if (first < *flash_base) {
            return "the image starts at " + common::hex_number(first) + ", below the flash base " +
                   common::hex_number(*flash_base);
        }
        if (end > flash_end) {
            return "the image ends at " + common::hex_number(end - 1) + ", beyond the " + flash +
                   " from " + common::hex_number(*flash_base) + " (last byte " +
                   common::hex_number(flash_end - 1) + ")";
        }
        return std::nullopt;
    }
    if (end - first > flash_size) {
        return "the image spans " + std::to_string(end - first) + " bytes (" +
               common::hex_number(first) + " to " + common::hex_number(end - 1) +
               "), more than its " + flash;
    }
    return std::nullopt;
}

}  // namespace kova::flash
