// The seam between the program and the GST portal: every e-invoice, e-way
// bill, GSTIN lookup and return filing goes through one `GspProvider`, made
// for one call of a screen from the company's connection settings.
//
// A connection answers with the NIC field names (the result tables below) and
// refuses with `GspError` carrying the portal's own code and message, so that
// callers never depend on which provider is behind it. Adding a provider is
// one class and one `register_provider` call.
//
// Results and requests are JSON objects whose key order is kept: the portal
// and the files made from them list their keys in a fixed order.
//
// Thread-safety: the registry is filled while the application is built and
// read afterwards from any thread; a provider object belongs to one request.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "gst/provider/connection.h"
#include "gst/provider/gsp_error.h"

namespace vl::gst {

using GspJson = nlohmann::ordered_json;

class GspProvider {
public:
    explicit GspProvider(GspSettings settings) : settings_(std::move(settings)) {}
    virtual ~GspProvider() = default;
    GspProvider(const GspProvider&) = delete;
    GspProvider& operator=(const GspProvider&) = delete;

    virtual std::string key() const { return {}; }
    virtual std::string label() const { return {}; }
    virtual bool sandbox_only() const { return false; }
    // Whether this connection can file returns; the filing refuses one that cannot.
    virtual bool supports_returns() const { return false; }
    // The effective settings it was made with.
    const GspSettings& settings() const { return settings_; }
    bool live() const { return settings_.mode == "live"; }

    // --- e-invoice, e-way bill and GSTIN: every connection provides these.
    // -> Irn, AckNo, AckDt (YYYY-MM-DD HH:MM:SS), SignedInvoice, SignedQRCode
    virtual GspJson generate_irn(const GspJson& payload) = 0;
    // -> Irn, CancelDate
    virtual GspJson cancel_irn(const std::string& irn, const std::string& reason_code, const std::string& remark) = 0;
    // -> ewayBillNo, ewayBillDate, validUpto (DD/MM/YYYY hh:MM:SS AM; validUpto empty for Part A only)
    virtual GspJson generate_ewb(const GspJson& payload) = 0;
    // -> EwbNo, EwbDt, EwbValidTill (YYYY-MM-DD HH:MM:SS)
    virtual GspJson generate_ewb_by_irn(const GspJson& payload) = 0;
    // -> vehUpdDate, validUpto
    virtual GspJson update_vehicle(const GspJson& payload) = 0;
    // -> updatedDate, validUpto
    virtual GspJson extend_validity(const GspJson& payload) = 0;
    // -> ewayBillNo, cancelDate
    virtual GspJson cancel_ewb(int64_t ewb_no, const std::string& reason_code, const std::string& remark) = 0;
    // -> Gstin, LegalName, TradeName, AddrBnm, AddrBno, AddrFlno, AddrSt, AddrLoc, StateCode, AddrPncd,
    //    TxpType, Status, BlkStatus, DtReg, DtDReg
    virtual GspJson verify_gstin(const std::string& gstin) = 0;

    // --- return filing. Each refuses in the base with NOTSUPPORTED "This GSP
    // connection cannot file returns yet.". Kinds: GSTR1, GSTR3B, GSTR9.
    virtual GspJson request_otp(const std::string& username);                                       // txn, message
    virtual GspJson verify_otp(const std::string& username, const std::string& otp, const std::string& txn);  // token, expires_at
    virtual GspJson refresh_session(const std::string& token);                                      // token, expires_at
    virtual void end_session(const std::string& token);
    virtual GspJson return_status(const std::string& token, const std::string& kind, const std::string& period);
    virtual GspJson save_return(const std::string& token, const std::string& kind, const std::string& period,
                                const GspJson& data);                                                // reference_id
    virtual GspJson return_summary(const std::string& token, const std::string& kind, const std::string& period);
    virtual GspJson submit_return(const std::string& token, const std::string& kind, const std::string& period);
    virtual GspJson request_evc_otp(const std::string& token, const std::string& kind, const std::string& period);
    virtual GspJson file_return(const std::string& token, const std::string& kind, const std::string& period,
                                const std::string& method, const std::string& evc_otp = {},
                                const std::string& signature = {});                                  // arn, arn_date
    virtual GspJson get_gstr2b(const std::string& token, const std::string& month);                 // data
    virtual GspJson get_filed_return(const std::string& token, const std::string& kind, const std::string& period);
    virtual GspJson ledger(const std::string& token, const std::string& which, const std::string& start,
                           const std::string& end);                                                  // balances, entries
    virtual GspJson create_challan(const std::string& token, const GspJson& amounts, const std::string& mode);

protected:
    [[noreturn]] static void cannot_file();

private:
    GspSettings settings_;
};

// What a connection may need of the program besides its settings.
struct ProviderContext {
    // The data folder of this moment (the test portal keeps its file there).
    std::filesystem::path data_dir;
};

using ProviderFactory = std::function<std::unique_ptr<GspProvider>(const GspSettings& effective,
                                                                   const ProviderContext& context)>;

// Adds (or replaces) a connection in the registry. Call while the application
// is built, before requests run.
void register_provider(const std::string& key, const std::string& label, ProviderFactory factory);

// The registry's connections as (key, label), in registration order.
std::vector<std::pair<std::string, std::string>> providers();
bool is_provider(const std::string& key);
// The GSPs known by name but not added yet, as (key, display name).
const std::vector<std::pair<std::string, std::string>>& planned();
bool is_planned(const std::string& key);

// A new connection for the settings' `provider`, made with `effective(settings)`.
// Throws GspError "The <name> connection is not added to the app yet. Choose
// another GSP in Settings." for a key the registry lacks (<name> the planned
// display name, else the key, else "this GSP").
std::unique_ptr<GspProvider> provider(const GspSettings& settings, const ProviderContext& context);

// The connection of an action: GspError "Connect your GSP in Settings > GST
// portal connection first." when the settings are not connected, else
// `provider(settings, context)`.
std::unique_ptr<GspProvider> provider_for(const GspSettings& settings, const ProviderContext& context);

}  // namespace vl::gst
