// One JSON object on one line, built field by field in the order added.
#pragma once

#include <concepts>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kova::flash {

class JsonLine {
  public:
    JsonLine& add(std::string_view key, std::string_view text);
    JsonLine& add(std::string_view key, const char* text) {
        return add(key, std::string_view(text));
    }
    JsonLine& add(std::string_view key, double number);
    template <std::integral T>
    JsonLine& add(std::string_view key, T value) {
        if constexpr (std::same_as<T, bool>)
            return raw(key, value ? "true" : "false");
        else
            return raw(key, std::to_string(value));
    }
    JsonLine& add_null(std::string_view key) { return raw(key, "null"); }
    JsonLine& add(std::string_view key, const std::vector<std::uint16_t>& numbers);
    JsonLine& add_object(std::string_view key, const JsonLine& object) {
        return raw(key, object.str());
    }
    JsonLine& append(const JsonLine& other);
    std::string str() const { return "{" + body_ + "}"; }

  private:
    JsonLine& raw(std::string_view key, const std::string& value);
    std::string body_;
};

// text as a JSON string, quotes included; UTF-8 passes through, control characters
// are escaped and bytes that are not UTF-8 become U+FFFD.
std::string json_string(std::string_view text);

// The fields of one flat JSON object as this program writes them: strings
// unescaped, other values as written; empty when line is not such an object.
std::map<std::string, std::string> read_json_object(std::string_view line);

}  // namespace kova::flash
