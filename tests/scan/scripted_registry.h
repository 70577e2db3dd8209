// A port table scripted per pass: each open() shows the next of the given value sets
// (the last one stays), and a missing set is a key that cannot be opened. Reads behave
// as the registry's do: a name or data too long for its buffer fails the read, and the
// rest of the data buffer is scribbled over so that reading past a value's text shows.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/port_table.h"

namespace kova::test {

struct ScriptedValue {
    std::u16string name;
    std::vector<std::uint8_t> data;
};

inline std::vector<std::uint8_t> utf16_bytes(std::u16string_view text, bool terminated) {
    std::vector<std::uint8_t> bytes;
    for (char16_t c : text) {
        bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    if (terminated) bytes.insert(bytes.end(), 2, 0);
    return bytes;
}

inline ScriptedValue text(std::u16string_view t) {
    return {u"\\Device\\Serial", utf16_bytes(t, true)};
}
inline ScriptedValue unterminated(std::u16string_view t) {
    return {u"\\Device\\Serial", utf16_bytes(t, false)};
}
inline ScriptedValue raw(std::vector<std::uint8_t> data) {
    return {u"\\Device\\Serial", std::move(data)};
}
inline ScriptedValue named(std::u16string name, std::u16string_view t) {
    return {std::move(name), utf16_bytes(t, true)};
}

using ValueSet = std::optional<std::vector<ScriptedValue>>;

class ScriptedRegistry final : public platform::win32::PortTable {
  public:
    struct Read {
        std::uint32_t index;
        std::uint32_t name_units;
        std::uint32_t data_bytes;
    };

    explicit ScriptedRegistry(std::vector<ValueSet> passes) : passes_(std::move(passes)) {}

    std::unique_ptr<platform::win32::PortTableKey> open() override {
        const ValueSet& set = passes_[std::min(opens_, passes_.size() - 1)];
        ++opens_;
        if (!set) return nullptr;
        ++open_keys_;
        return std::make_unique<Key>(*this, *set);
    }

    std::size_t opens() const { return opens_; }  // attempts, failed ones included
    std::size_t open_keys() const { return open_keys_; }
    const std::vector<Read>& reads() const { return reads_; }

  private:
    static constexpr std::uint32_t kNoMoreItems = 259;
    static constexpr std::uint32_t kMoreData = 234;
    static constexpr char16_t kScribble = u'9';

    class Key final : public platform::win32::PortTableKey {
      public:
        Key(ScriptedRegistry& owner, const std::vector<ScriptedValue>& values)
            : owner_(owner), values_(values) {}
        ~Key() override { --owner_.open_keys_; }

        std::uint32_t enum_value(std::uint32_t index, char16_t* name, std::uint32_t& name_units,
                                 std::uint8_t* data, std::uint32_t& data_bytes) override {
            owner_.reads_.push_back({index, name_units, data_bytes});
            if (index >= values_.size()) return kNoMoreItems;
            const ScriptedValue& v = values_[index];
            if (v.name.size() + 1 > name_units || v.data.size() > data_bytes) return kMoreData;
            std::memcpy(name, v.name.c_str(), (v.name.size() + 1) * sizeof(char16_t));
            const std::vector<std::uint8_t> junk =
                utf16_bytes(std::u16string(256, kScribble), false);
            std::memcpy(data, junk.data(), std::min<std::size_t>(data_bytes, junk.size()));
            std::copy(v.data.begin(), v.data.end(), data);
            name_units = static_cast<std::uint32_t>(v.name.size());
            data_bytes = static_cast<std::uint32_t>(v.data.size());
            return 0;
        }

      private:
        ScriptedRegistry& owner_;
        const std::vector<ScriptedValue>& values_;
    };

    std::vector<ValueSet> passes_;
    std::size_t opens_ = 0;
    std::size_t open_keys_ = 0;
    std::vector<Read> reads_;
};

}  // namespace kova::test
