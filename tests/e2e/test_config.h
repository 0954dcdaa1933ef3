// kestran.cfg's record as the end-to-end tests start from, so that each suite
// names only what it is about.
#pragma once

#include <cstdint>
#include <string_view>

#include "config/config_record.h"
#include "tests/support/modem_types.h"

namespace kestran::e2e {

// The defaults with `modem_type` and the name header ("0": names from the phone
// book only).
ConfigRecord test_config_record(std::uint8_t modem_type = kDirectDevice,
                                std::string_view name_header = "0");

}  // namespace kestran::e2e
