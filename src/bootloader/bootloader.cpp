// Placeholder until the bootloader commands land: every command fails.
#include "bootloader/bootloader.h"

namespace kova::bootloader {

std::int32_t Bootloader::Init(std::uint32_t, const std::uint8_t*) { return KOVA_ERR_FAILED; }
std::int32_t Bootloader::NodeCheck(std::uint16_t, std::uint32_t*, std::uint32_t*, std::uint32_t) {
    return KOVA_ERR_FAILED;
}
std::int32_t Bootloader::Erase(std::uint16_t, std::uint32_t, std::uint32_t) {
    return KOVA_ERR_FAILED;
}
std::int32_t Bootloader::Execute(std::uint16_t, std::uint32_t) { return KOVA_ERR_FAILED; }
std::int32_t Bootloader::SetNewBaudRate(std::uint16_t, std::uint32_t, std::uint32_t) {
    return KOVA_ERR_FAILED;
}
std::int32_t Bootloader::Write(std::uint16_t, std::uint32_t, const std::uint8_t*, std::uint32_t,
                               std::uint32_t) {
    return KOVA_ERR_FAILED;
}

}  // namespace kova::bootloader
