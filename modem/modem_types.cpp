// The table of modem types. Two names end in a space; they are shown that way.
#include "modem/modem_types.h"

#include <array>

namespace kestran {
namespace {

// Either command goes out after "AT ", so neither repeats that prefix; send_callerid_command would
// cut one longer than 11 characters.
constexpr std::string_view kHashCid = "#cid=1";
constexpr std::string_view kPercentCcid = "%CCID=1";

// A row's position is its modem_type value, so rows 0 and 1 must stay where kCustomModemType and
// kDirectModemType point. Too few rows would still compile, leaving empty names and commands at
// the end. Row 1's command goes unused by modem_init, which skips the dialogue for that type.
constexpr std::array<ModemType, kModemTypeCount> kModemTypes{{
    {"Custom Modem Setup", kHashCid},
    {"Direct (External Device)", kHashCid},
    {"Best Data - ACE 5000 ", kHashCid},
    {"Boca Research - FDV14", kHashCid},
    {"Logicode - 2814XV", kHashCid},
    {"Logicode - 2814HV ", kHashCid},
    {"Microcom - Deskporte", kHashCid},
    {"(P)ractical (P)eriperals", kPercentCcid},
    {"PP - PC144HCi", kPercentCcid},
    {"PP - PC144MT", kPercentCcid},
    {"PP - PC144LCD", kPercentCcid},
    {"PP - PC288HC", kPercentCcid},
    {"PP - PC288MT", kPercentCcid},
    {"PP - PC288LCD", kPercentCcid},
    {"PP - PC-HSSP", kPercentCcid},
    {"PP - PC144T2", kPercentCcid},
    {"PP - PC144T2-EZ", kPercentCcid},
    {"PP - PC288T2", kPercentCcid},
    {"PP - PC288T2-EX", kPercentCcid},
    {"Supra-V.32bis", kHashCid},
    {"Supra-144i", kHashCid},
    {"Supra-144LC", kHashCid},
    {"Supra-288 V.FC", kHashCid},
    {"Supra-288 V.34", kHashCid},
    {"Zoom-2400 FVX", kHashCid},
    {"Zoom-VFX14.4V", kHashCid},
    {"Zoom-VFP14.4V", kHashCid},
    {"Zoom-450/V.34", kHashCid},
    {"ZyXEL-1496 Series", kHashCid},
    {"ZyXEL-2864 Series", kHashCid},
}};

}  // namespace

const ModemType& modem_type_entry(int modem_type) {
  // Negatives are caught before the cast below, which would turn -1 into a huge index; 29 is the
  // last value that passes.
  if (modem_type < 0 || modem_type >= kModemTypeCount) {
    modem_type = kCustomModemType;
  }
  return kModemTypes[static_cast<std::size_t>(modem_type)];
}

}  // namespace kestran
