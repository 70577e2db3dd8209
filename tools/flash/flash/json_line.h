// One JSON object on one line, built field by field in the order added.
#pragma once

#include <concepts>
#include <string>
#include <string_view>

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
    JsonLine& append(const JsonLine& other);
    std::string str() const { return "{" + body_ + "}"; }

  private:
    JsonLine& raw(std::string_view key, const std::string& value);
    std::string body_;
};

// text as a JSON string, quotes included; ASCII only, other bytes as \u00XX.
std::string json_string(std::string_view text);

}  // namespace kova::flash
