// SHA-256 of a byte string, as 64 lowercase hex digits: how a gang's children make sure
// that they flash the very bytes the parent checked.
#pragma once

#include <string>
#include <string_view>

namespace kova::flash {

std::string sha256_hex(std::string_view bytes);

}  // namespace kova::flash
