// The one link instance of the process and the bootloader that speaks over it.
#pragma once

#include "adapter/rt_can.h"
#include "api/call_gate.h"
#include "bootloader/bootloader.h"

namespace kova::api {

RT_CAN& link();
bootloader::Bootloader& bootloader();
CallGate& gate();

}  // namespace kova::api
