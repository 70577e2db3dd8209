// The readers against the shared table of image files in tests/data/images/cases.txt,
// which the Python package's tests read too: each file must give the table's segments
// or its message, so that the two readers keep one set of rules. CTest runs this in
// that folder.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "image/image_file.h"

namespace {

using kova::flash::Image;
using kova::flash::ImageError;
using kova::flash::ImageFormat;
using kova::flash::ImageSource;

struct Case {
    std::size_t line;
    std::string file, format, address, outcome;
};

std::vector<Case> read_cases() {
    std::ifstream in("cases.txt");
    std::vector<Case> cases;
    std::size_t number = 0;
    for (std::string text; std::getline(in, text);) {
        ++number;
        if (text.empty() || text[0] == '#') continue;
        std::istringstream fields(text);
        Case c{number, {}, {}, {}, {}};
        fields >> c.file >> c.format >> c.address >> std::ws;
        std::getline(fields, c.outcome);
        cases.push_back(c);
    }
    return cases;
}

ImageSource source_of(const Case& c) {
    ImageSource source{c.file, ImageFormat::kAuto, std::nullopt};
    if (c.format != "auto") source.format = kova::flash::image_format_named(c.format).value();
    if (c.address != "-")
        source.address = static_cast<std::uint32_t>(std::stoul(c.address, nullptr, 0));
    return source;
}

std::string hex32(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
    return text;
}

// The outcome as the table spells it.
std::string outcome_of(const Image& image) {
    std::string text = "ok";
    for (const auto& s : image.segments) {
        text += " " + hex32(s.address) + ":";
        for (std::uint8_t b : s.bytes) {
            char pair[4];
            std::snprintf(pair, sizeof pair, "%02X", b);
            text += pair;
        }
    }
    if (image.start) text += " start " + hex32(*image.start);
    return text;
}

TEST(ImageCases, EveryFileGivesTheTablesOutcome) {
    const std::vector<Case> cases = read_cases();
    ASSERT_FALSE(cases.empty()) << "no cases.txt in the working directory";
    for (const Case& c : cases) {
        std::string got;
        try {
            got = outcome_of(kova::flash::load_image(source_of(c)));
        } catch (const ImageError& e) {
            got = std::string("error ") + e.what();
        }
        EXPECT_EQ(got, c.outcome) << "cases.txt line " << c.line << ": " << c.file;
    }
}

}  // namespace
