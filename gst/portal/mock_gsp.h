// The test portal: the one GST provider connection built in (key "mock"). It
// behaves like the NIC sandbox for e-invoices, e-way bills and GSTIN lookups
// so every action can be tried without filing anything: the same checks
// where people would notice, the same field names, the portal's own refusal
// codes, and what it issued kept in `gsp_mock.json` (portal_file.h).
//
// Times are local, read from the GST clock (gst/documents/portal_time.h), so
// tests can stand it still with a ClockScope.
//
// Thread-safe: every operation that changes the file holds the portal file's
// lock from its read to its write.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "gst/documents/portal_time.h"
#include "gst/provider/provider.h"

namespace vl::gst::portal {

inline constexpr const char* kMockKey = "mock";
inline constexpr const char* kMockLabel = "Test portal (mock GSP, no real filing)";

// The PIN a GSTIN lookup gives for a state code (110001 for any other).
int sample_pin(int state_code);

// E-way-bill time form: DD/MM/YYYY hh:MM:SS AM (12-hour clock).
std::string ewb_form(LocalTime t);
// End of validity for `km` of travel starting at `from`: 23:59:00 on the day
// max(1, ceil(km / 200)) days later (km / 20 for over-dimensional cargo).
LocalTime validity_end(LocalTime from, long long km, bool odc);
// The April-to-March year of an ISO or DD/MM/YYYY date, such as 2025-26.
std::string financial_year(const std::string& date);

class MockGsp : public GspProvider {
public:
    MockGsp(GspSettings effective, std::filesystem::path data_dir);

    std::string key() const override { return kMockKey; }
    std::string label() const override { return kMockLabel; }
    bool sandbox_only() const override { return true; }

    GspJson generate_irn(const GspJson& payload) override;
    GspJson cancel_irn(const std::string& irn, const std::string& reason_code, const std::string& remark) override;
    GspJson generate_ewb(const GspJson& payload) override;
    GspJson generate_ewb_by_irn(const GspJson& payload) override;
    GspJson update_vehicle(const GspJson& payload) override;
    GspJson extend_validity(const GspJson& payload) override;
    GspJson cancel_ewb(int64_t ewb_no, const std::string& reason_code, const std::string& remark) override;
    GspJson verify_gstin(const std::string& gstin) override;

protected:
    // Refuses in live mode and without a well-formed company GSTIN.
    void check_mode() const;
    const std::filesystem::path& data_dir() const { return data_dir_; }

private:
    std::filesystem::path data_dir_;
};

// Adds the test portal to the provider registry (idempotent).
void register_test_portal();

}  // namespace vl::gst::portal
