#pragma once

#include "app/options.h"

namespace kova::bridge {

// Serves socketcand until a signal or the adapter's end; returns the exit code.
int run_socketcand(const Options& options);

}  // namespace kova::bridge
