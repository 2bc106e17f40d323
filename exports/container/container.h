// The container load calculator: how many packages of one size and weight
// fit in each of three standard containers, by space and by payload, how
// many containers a shipment needs and how full they are; and adding the
// load as a row of an invoice's packing list.
//
// Pure arithmetic on doubles, as the sizes are typed: every count along a
// side is the floor of the exact quotient of the two doubles (5.898 m by
// 0.5898 m is 9, though their rounded quotient is 10), and percentages and
// volumes are rounded by their exact binary value, ties to even.
// Thread-safe (no state).
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/web/app.h"

namespace vl::exports {

struct ContainerType {
    std::string_view key, name;
    double length, width, height;  // inner sizes, metres
    double payload;                // kilograms
};
inline constexpr std::array<ContainerType, 3> CONTAINERS{{
    {"20ft", "20 ft standard", 5.898, 2.352, 2.393, 28200},
    {"40ft", "40 ft standard", 12.032, 2.352, 2.393, 26700},
    {"40hc", "40 ft high cube", 12.032, 2.352, 2.698, 26500},
}};

struct ContainerLoad {
    std::string key, name;
    long long by_space = 0, by_weight = 0, fit = 0;
    std::string limit;               // "weight" when by_weight < by_space, else "space"
    std::optional<long long> needed; // none when nothing fits
    double full_volume_pct = 0, full_weight_pct = 0;
    long long last_count = 0;
    double last_pct = 0, volume = 0, payload = 0;
};
struct LoadPlan {
    std::vector<ContainerLoad> plans;  // CONTAINERS order
    double cbm_each = 0, cbm_total = 0, weight_total = 0;
};

// The floor of the exact quotient of two doubles (not of their rounded
// division): 0.3 / 0.1 gives 2, as the exact values say.
double floor_divide(double a, double b);

LoadPlan container_plan(double length_cm, double width_cm, double height_cm, double weight_kg, long long count,
                        bool stackable = true);

// GET /invoices/container-calculator (packing_container) and POST
// /invoices/container-calculator/use (packing_container_use), open to every
// member of the company; registered by the export suite. Writes
// packing_lines (through exports/tracking/document_reads.h).
void register_container_routes(web::App& app);

}  // namespace vl::exports
