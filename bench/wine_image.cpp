// The whole-image figure of kova.dll under Wine: against a kova-sim with physical timing
// on behind the COM port given, the image goes out in blocks and the program prints its
// bytes per second and the ratio of the protocol's limit to the time taken. It writes
// the image to IMAGE_FILE so that the sim's flash dump can be compared with it.
//   kova_wine_image COM_NUMBER LINE_BAUD IMAGE_FILE
#include <cstdio>
#include <cstdlib>

#include "block_records.h"
#include "image_plan.h"
#include "kova.h"

using namespace kova::bench;

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: kova_wine_image COM_NUMBER LINE_BAUD IMAGE_FILE\n");
        return 2;
    }
    const auto port = static_cast<std::int32_t>(std::strtol(argv[1], nullptr, 10));
    const auto baud = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
    std::FILE* file = std::fopen(argv[3], "wb");
    if (!file || std::fwrite(image().data(), 1, image().size(), file) != image().size()) {
        std::fprintf(stderr, "kova_wine_image: cannot write %s\n", argv[3]);
        return 1;
    }
    std::fclose(file);
    if (!KOVA_OpenDevice(port, baud) || KOVA_Init(kBusBitrate, kCommandTable) != KOVA_OK) {
        std::fprintf(stderr, "kova_wine_image: no adapter on COM%d\n", port);
        return 1;
    }
    const double took = library_write_seconds();
    KOVA_CloseDevice();
    if (took < 0) {
        std::fprintf(stderr, "kova_wine_image: a block was not accepted\n");
        return 1;
    }
    const double limit = image_limit_seconds(baud);
    std::printf("wine-image %u %.1f %.1f %.4f\n", baud, kImageSize / took, kImageSize / limit,
                limit / took);
    return 0;
}
