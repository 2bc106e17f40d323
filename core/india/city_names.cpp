/*
 * Holds a fixed table that leads from another name of a city to the name the city list uses. Each
 * row gives country code, state, other name and listed name, in that order; the state is needed
 * because the same name can belong to different cities in different states. The whole table sits
 * inside one function and is handed out by reference, so callers share a single read-only copy.
 */
#include "core/india/locations.h"

namespace vl::locations {

// Only names whose city the list holds under the state named here; a name
// the list itself holds in that state (Bijapur is a city of Chhattisgarh too)
// stays that city.
const std::vector<OtherCityName>& other_city_names() {
    // The last column is the list's own spelling, whichever name is older: Bangalore leads to
    // Bengaluru, yet Gurugram leads to Gurgaon. A pair must therefore not be swapped to put the
    // newer name last. Several names may lead to one city, as Banaras and Benares both do to
    // Varanasi. Rows run by country, state and other name, which makes a duplicate easy to spot.
    static const std::vector<OtherCityName> names = {
        {"IN", "Andhra Pradesh", "Bezwada", "Vijayawada"},
        {"IN", "Andhra Pradesh", "Rajamahendravaram", "Rajahmundry"},
        {"IN", "Andhra Pradesh", "Vizag", "Visakhapatnam"},
        {"IN", "Assam", "Gauhati", "Guwahati"},
        {"IN", "Goa", "Panjim", "Panaji"},
        {"IN", "Gujarat", "Amdavad", "Ahmedabad"},
        {"IN", "Gujarat", "Baroda", "Vadodara"},
        {"IN", "Haryana", "Gurugram", "Gurgaon"},
        {"IN", "Himachal Pradesh", "Simla", "Shimla"},
        {"IN", "Karnataka", "Bangalore", "Bengaluru"},
        {"IN", "Karnataka", "Belgaum", "Belagavi"},
        {"IN", "Karnataka", "Bellary", "Ballari"},
        {"IN", "Karnataka", "Bijapur", "Vijayapura"},
        {"IN", "Karnataka", "Chikmagalur", "Chikkamagaluru"},
        {"IN", "Karnataka", "Davangere", "Davanagere"},
        {"IN", "Karnataka", "Hubli", "Hubballi"},
        {"IN", "Karnataka", "Mangalore", "Mangaluru"},
        {"IN", "Karnataka", "Mysore", "Mysuru"},
        {"IN", "Karnataka", "Shivamogga", "Shimoga"},
        {"IN", "Karnataka", "Tumkur", "Tumakuru"},
        {"IN", "Kerala", "Alleppey", "Alappuzha"},
        {"IN", "Kerala", "Calicut", "Kozhikode"},
        {"IN", "Kerala", "Cannanore", "Kannur"},
        {"IN", "Kerala", "Kochi", "Cochin"},
        {"IN", "Kerala", "Palakkad", "Palghat"},
        {"IN", "Kerala", "Quilon", "Kollam"},
        {"IN", "Kerala", "Trichur", "Thrissur"},
        {"IN", "Kerala", "Trivandrum", "Thiruvananthapuram"},
        {"IN", "Madhya Pradesh", "Jubbulpore", "Jabalpur"},
        {"IN", "Maharashtra", "Ahilyanagar", "Ahmednagar"},
        {"IN", "Maharashtra", "Bombay", "Mumbai"},
        {"IN", "Maharashtra", "Chhatrapati Sambhajinagar", "Aurangabad"},
        {"IN", "Maharashtra", "Dharashiv", "Osmanabad"},
        {"IN", "Maharashtra", "Nasik", "Nashik"},
        {"IN", "Maharashtra", "Poona", "Pune"},
        {"IN", "Maharashtra", "Sholapur", "Solapur"},
        {"IN", "Odisha", "Bhubaneswar", "Bhubaneshwar"},
        {"IN", "Puducherry", "Pondicherry", "Puducherry"},
        {"IN", "Punjab", "Ferozepur", "Firozpur"},
        {"IN", "Punjab", "Jullundur", "Jalandhar"},
        {"IN", "Tamil Nadu", "Conjeevaram", "Kanchipuram"},
        {"IN", "Tamil Nadu", "Kovai", "Coimbatore"},
        {"IN", "Tamil Nadu", "Madras", "Chennai"},
        {"IN", "Tamil Nadu", "Tirupur", "Tiruppur"},
        {"IN", "Tamil Nadu", "Trichy", "Tiruchirappalli"},
        {"IN", "Tamil Nadu", "Tuticorin", "Thoothukudi"},
        {"IN", "Tamil Nadu", "Udhagamandalam", "Ooty"},
        {"IN", "Uttar Pradesh", "Banaras", "Varanasi"},
        {"IN", "Uttar Pradesh", "Benares", "Varanasi"},
        {"IN", "Uttar Pradesh", "Cawnpore", "Kanpur"},
        {"IN", "Uttar Pradesh", "Prayagraj", "Allahabad"},
        {"IN", "Uttarakhand", "Dehra Dun", "Dehradun"},
        {"IN", "West Bengal", "Calcutta", "Kolkata"},
        {"US", "New York", "New York", "New York City"},
        {"US", "New York", "NYC", "New York City"},
    };
    // The table is built on the first call, once even when threads race for it, and lives until
    // the program ends, so the reference stays valid between calls.
    return names;
}

}  // namespace vl::locations
