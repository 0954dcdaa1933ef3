// The record the end-to-end tests write as kestran.cfg.
#include "tests/e2e/test_config.h"

#include <algorithm>
#include <iterator>

#include "config/configuration.h"

namespace kestran::e2e {

// Takes the program's defaults and replaces only the modem type and the name header.
ConfigRecord test_config_record(std::uint8_t modem_type, std::string_view name_header) {
  ConfigRecord record = default_config_record();
  record.modem_type = modem_type;
  // Zeroed first, so no default text survives behind a shorter header.
  std::fill(std::begin(record.name_header), std::end(record.name_header), '\0');
  // An overlong header is cut one short of the field, keeping its last byte NUL.
  std::copy_n(name_header.begin(), std::min(name_header.size(), sizeof record.name_header - 1),
              record.name_header);
  return record;
}

}  // namespace kestran::e2e
