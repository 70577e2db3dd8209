// The readers against files that srec_cat and python3-intelhex wrote from known
// segments (make_reference_images.py, run by CTest before this program): every file
// must give exactly those bytes at those addresses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "image/image_file.h"

namespace {

namespace fs = std::filesystem;
using kova::flash::Image;
using kova::flash::Segment;

constexpr std::uint32_t kStart = 0x08000101;  // the start address the script writes

fs::path reference_dir() {
    const char* dir = std::getenv("KOVA_REFERENCE_DIR");
    return dir ? fs::path(dir) : fs::path();
}

std::vector<std::uint8_t> bytes_of(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The segments a set was made from, in address order: the names sort by address.
std::vector<Segment> segments_of(const fs::path& set) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(set)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("seg_")) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    std::vector<Segment> segments;
    for (const fs::path& f : files) {
        const auto address = std::stoul(f.stem().string().substr(4), nullptr, 16);
        segments.push_back({static_cast<std::uint32_t>(address), bytes_of(f)});
    }
    return segments;
}

TEST(ReferenceImages, EveryFileGivesTheSegmentsItWasMadeFrom) {
    const fs::path root = reference_dir();
    ASSERT_FALSE(root.empty()) << "KOVA_REFERENCE_DIR is not set: run this test through CTest";
    std::ifstream list(root / "images.txt");
    ASSERT_TRUE(list) << "no " << (root / "images.txt") << ": run reference_images_make first";
    std::size_t files = 0;
    for (std::string line; std::getline(list, line); ++files) {
        SCOPED_TRACE(line);
        const fs::path file = root / line;
        const std::vector<Segment> expected = segments_of(file.parent_path());
        ASSERT_FALSE(expected.empty());
        Image image;
        ASSERT_NO_THROW(image = kova::flash::load_image(
                            {file.string(), kova::flash::ImageFormat::kAuto, std::nullopt}));
        EXPECT_EQ(image.segments, expected);
        if (line.find("start") != std::string::npos) {
            EXPECT_EQ(image.start, kStart);
        }
    }
    EXPECT_GE(files, 30u) << "srec_cat or intelhex wrote fewer files than the sets ask for";
}

}  // namespace
