// The registry's table of serial ports, HKLM\HARDWARE\DEVICEMAP\SERIALCOMM, and the
// port numbers in its texts. Pure logic over a narrow view of the key, so that it is
// tested by tables on every system; registry.cpp plugs in the real key.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/platform.h"

namespace kova::platform::win32 {

// One open key: one value per port, its data the port's name as UTF-16 text,
// terminated or not.
class PortTableKey {
  public:
    virtual ~PortTableKey() = default;  // closes the key
    // Reads the value at index. name_units: capacity in UTF-16 units in, units stored
    // (terminator excluded) out; data_bytes: capacity in, bytes stored out. 0 when the
    // value was read; any other code when there is none at index, when its name or its
    // data does not fit, or on any other error.
    virtual std::uint32_t enum_value(std::uint32_t index, char16_t* name, std::uint32_t& name_units,
                                     std::uint8_t* data, std::uint32_t& data_bytes) = 0;
};

class PortTable {
  public:
    virtual ~PortTable() = default;
    // The key opened for reading; nullptr when it cannot be read.
    virtual std::unique_ptr<PortTableKey> open() = 0;
};

// Most values read from the key; the count fits a signed 16-bit number.
constexpr std::uint32_t kMaxPortValues = 0x7FFF;

// One pass over the key: the number of ports found, that is values read with a
// non-empty text, up to the first value that cannot be read. Stores the first
// capacity port numbers in numbers, in the key's order.
std::uint32_t EnumPortNumbers(PortTable& table, std::int32_t* numbers, std::uint32_t capacity);

// The port list that a table gives.
class TablePorts final : public PortList {
  public:
    explicit constexpr TablePorts(PortTable& table) : table_(table) {}
    std::uint32_t list(std::int32_t* numbers, std::uint32_t capacity) override {
        return EnumPortNumbers(table_, numbers, capacity);
    }

  private:
    PortTable& table_;
};

}  // namespace kova::platform::win32
