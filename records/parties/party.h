// A party of a company: a customer (a buyer it bills), a supplier (a seller
// it buys from) or a consignee (where goods go when that is not the buyer).
// The one record the party pages, the quick create, the bill forms and the
// imports read and hand over a party as; its store
// (records/parties/party_store.h) fills it from the party's row.
//
// Text that was null in the row is empty here. Pure values; nothing here
// touches the database. Thread-safe.
#pragma once

#include <cstdint>
#include <string>

namespace vl::records {

// What a person types for a party, in the order the forms and the store
// take it: the fields a new party is made from and an edit replaces.
struct PartyFields {
    std::string name, email, phone, gst, country, state, city, address;
    bool operator==(const PartyFields&) const = default;
};

// A stored party: its fields, the GST extras a bill or the party form adds
// later, and when it was made.
struct Party : PartyFields {
    int64_t id = 0;
    int64_t company_id = 0;
    std::string legal_name, pin, state_code;
    std::string created_at;  // UTC "YYYY-MM-DD HH:MM:SS"
};

// The three GST extras of a party (customers and suppliers on their forms,
// customers and consignees from a saved bill).
struct PartyExtras {
    std::string legal_name, pin, state_code;
    bool operator==(const PartyExtras&) const = default;
};

}  // namespace vl::records
