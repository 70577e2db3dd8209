// send: one frame on the bus, written as cansend takes it.
#include <iostream>

#include "app/commands.h"
#include "app/connection.h"
#include "app/interrupt.h"
#include "app/tool_error.h"
#include "cli/command_line.h"
#include "common/can_text.h"
#include "kova.h"

namespace kova::flash {

int run(const SendCommand& command) {
    catch_interrupt();
    Connection c = connect(command.link, library_lines(command.link));
    // The library writes a frame to a port with nothing behind it without a complaint.
    if (command.link.bitrate) {
        c.adapter->set_bitrate(*command.link.bitrate, command.link.timeout);
    } else {
        c.adapter->require_answer(command.link.timeout);
    }
    const std::int32_t code =
        c.adapter->call([&] { return SendCANMessage(&command.frame, command.link.timeout); });
    if (code != KOVA_OK) {
        throw ToolError(kExitAdapter, "the frame was not written to " + c.adapter->name() + ": " +
                                          code_name(code) + "; check the adapter's connection");
    }
    std::cout << "sent " << common::format_frame(command.frame) << std::endl;
    return kExitOk;
}

}  // namespace kova::flash
