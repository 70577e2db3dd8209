#include "app/serial_image.h"

#include "app/tool_error.h"
#include "cli/command_line.h"
#include "cli/commands.h"
#include "image/serial_patch.h"

namespace kova::flash {

Image board_image(const Image& image, const FlashCommand& command) {
    if (!command.serial) return image;
    const SerialOptions& serial = *command.serial;
    if (const auto why = serial_misplaced(image, serial)) {
        throw ToolError(kExitUsage, "--serial-at: the serial number cannot go into " +
                                        command.image.path + ": " + *why + "; nothing was sent");
    }
    return with_serial(image, serial.address, serial_bytes(serial, serial.first));
}

}  // namespace kova::flash
