// The party a bill keeps a copy of: its bill-to or ship-to block, as the
// invoice and sales bill tables store it (bill_to_* and ship_to_* columns).
// Pure value; thread-safe.
#pragma once

#include <string>

namespace vl::records {

// Only a bill-to party has an e-mail.
struct PartySnapshot {
    std::string name, address, country, state, city, phone, gst, email;
    bool operator==(const PartySnapshot&) const = default;
};

}  // namespace vl::records
