// The passes over a Tally XML file.
#include <atomic>
#include <deque>

#include "core/base/text_norm.h"
#include "exchange/tally/xml/convert.h"

namespace vl::exchange::tally {

namespace {

// The key of a company name; empty for a name of blanks.
std::string company_key(const std::string& raw_name) { return text::casefold(text::collapse_spaces(raw_name)); }

struct Companies {
    std::map<std::string, CompanyRecord> seen;
    std::vector<std::string> order;
    std::string current;

    // Makes the named company the current one; an empty name changes nothing.
    void enter(const std::string& raw_name, const CompanyRecord* details) {
        const std::string name = text::collapse_spaces(raw_name);
        if (name.empty()) return;
        const std::string key = text::casefold(name);
        auto it = seen.find(key);
        if (it == seen.end()) {
            CompanyRecord c;
            c.key = key;
            c.name = name;
            it = seen.emplace(key, std::move(c)).first;
            order.push_back(key);
        }
        if (details) {
            CompanyRecord& c = it->second;
            auto take = [](std::string& into, const std::string& v) {
                if (!v.empty()) into = v;
            };
            take(c.formal_name, details->formal_name);
            take(c.address, details->address);
            take(c.state, details->state);
            take(c.pin, details->pin);
            take(c.country, details->country);
            take(c.email, details->email);
            take(c.phone, details->phone);
            take(c.gstin, details->gstin);
            take(c.pan, details->pan);
            take(c.fy_start, details->fy_start);
            take(c.books_from, details->books_from);
            take(c.mailing_name, details->mailing_name);
            take(c.currency, details->currency);
            c.name = name;
        }
        current = key;
    }
};

struct Sets {
    std::map<std::string, WorkingSet> by_key;
    std::vector<std::string> order;

    WorkingSet& of(const std::string& key) {
        auto it = by_key.find(key);
        if (it == by_key.end()) {
            it = by_key.emplace(key, WorkingSet{}).first;
            it->second.key = key;
            order.push_back(key);
        }
        return it->second;
    }
};

void first_pass_record(const std::string& tag, const Element& e, Companies& companies, Sets& sets) {
    if (tag == "SVCURRENTCOMPANY") {
        companies.enter(e.text, nullptr);
        return;
    }
    if (tag == "COMPANY") {
        const CompanyRecord details = company_record(e);
        companies.enter(details.name, &details);
        sets.of(companies.current).default_rate = gst_rate_of(e);
        return;
    }
    WorkingSet& ws = sets.of(companies.current);
    if (tag == "GROUP") {
        const std::string name = element_name(e);
        if (!name.empty()) ws.groups[fold(name)] = {name, direct_text(e, {"PARENT"})};
    } else if (tag == "LEDGER") {
        ws.ledgers.push_back(ledger_record(e));
    } else if (tag == "STOCKITEM") {
        ws.items.push_back(stock_item_record(e));
    } else if (tag == "STOCKGROUP") {
        if (auto m = master_from(e, "stockgroup")) {
            ws.stock_groups[fold(element_name(e))] = {plain_text(direct_text(e, {"PARENT"})), gst_rate_of(e), hsn_of(e)};
            ws.masters.push_back(std::move(*m));
        }
    } else if (tag == "UNIT" || tag == "GODOWN" || tag == "COSTCENTRE" || tag == "COSTCATEGORY") {
        if (auto m = master_from(e, text::ascii_lower(tag))) ws.masters.push_back(std::move(*m));
    } else if (tag == "VOUCHERTYPE") {
        const std::string name = element_name(e);
        if (!name.empty()) ws.vtype_parents[fold(name)] = direct_text(e, {"PARENT"});
    }
}

struct Counter {
    uint64_t size;
    double base;
    std::string phase;
    const Progress& progress;
    uint64_t bytes = 0;

    void operator()(size_t n) {
        bytes += n;
        if (!progress) return;
        double part = size == 0 ? 0.0 : std::min(1.0, double(bytes) / double(size));
        progress(base + 0.5 * part, phase);
    }
};

}  // namespace

namespace {

// The records of every company's masters, once all of them are known.
void yield_masters(Companies& companies, Sets& sets, const RecordSink& sink) {
    for (const auto& key : companies.order) sink({std::string(kCompany), companies.seen.at(key)});
    int64_t other_ledgers = 0;
    for (const auto& key : sets.order) {
        WorkingSet& ws = sets.by_key.at(key);
        for (const auto& l : ws.ledgers) {
            ImportRecord rec = judge_ledger(ws, l);
            if (rec.kind == kLedgers) ++other_ledgers;
            sink(std::move(rec));
        }
        for (auto& m : ws.masters) {
            m.company = key;
            sink({std::string(kMasters), std::move(m)});
        }
        for (auto& item : ws.items) {
            resolve_item_defaults(item, ws.stock_groups, ws.default_rate);
            item.company = key;
            ws.items_by_name[fold(item.name)] = item;
            sink({std::string(kItems), std::move(item)});
        }
        ws.ledgers.clear();
        ws.masters.clear();
        ws.items.clear();
        ws.ledgers.shrink_to_fit();
        ws.masters.shrink_to_fit();
        ws.items.shrink_to_fit();
    }
    if (other_ledgers > 0) sink({std::string(kOtherLedgers), other_ledgers});
}

// The working set vouchers are converted in, as the parsing threads see it:
// once every master is known the reading thread publishes it, and a voucher
// those threads converted ahead is taken only when it was converted in the
// set that is current at its turn. The sets never change while published.
class VoucherContext {
public:
    // Makes `ws` the published set; gives its context number.
    uint64_t publish(const WorkingSet& ws) {
        const Entry* now = now_.load(std::memory_order_relaxed);
        if (now && now->ws == &ws) return now->id;
        entries_.push_back({entries_.size() + 1, &ws});
        now_.store(&entries_.back(), std::memory_order_release);
        return entries_.back().id;
    }

    // On a parsing thread: the voucher's records made in the published set,
    // unless its label needs its number in the file (it has no number of its own).
    void prepare(const std::string& tag, const Element& e, bool in_master, Prepared& out) const {
        if (tag != "VOUCHER" || in_master) return;
        const Entry* now = now_.load(std::memory_order_acquire);
        if (!now || direct_text(e, {"VOUCHERNUMBER"}).empty()) return;
        convert_voucher(e, *now->ws, 0, [&](ImportRecord&& r) { out.records.push_back(std::move(r)); });
        out.context = now->id;
    }

private:
    struct Entry {
        uint64_t id;
        const WorkingSet* ws;
    };
    std::deque<Entry> entries_;  // never moved, so a thread may hold one
    std::atomic<const Entry*> now_{nullptr};
};

// A voucher in its turn: what a parsing thread made of it when that was made
// in the same set, else converted now.
void take_voucher(Element& e, const WorkingSet& ws, int64_t running, VoucherContext& context, Prepared* prepared,
                  const RecordSink& sink) {
    const uint64_t id = context.publish(ws);
    if (prepared && prepared->context == id) {
        for (auto& r : prepared->records) sink(std::move(r));
        return;
    }
    convert_voucher(e, ws, running, sink);
}

constexpr const char* kMastersPhase = "Reading companies, customers, suppliers and items";
constexpr const char* kVouchersPhase = "Reading vouchers";

// Masters first, then vouchers, each read by a pass of its own.
void two_passes(const Opener& opener, uint64_t size, const Progress& progress, const IsCancelled& cancelled,
                const RecordSink& sink, int workers) {
    Companies companies;
    Sets sets;
    {
        Counter counter{size, 0.0, kMastersPhase, progress};
        auto in = opener();
        stream_records(
            *in, [&](size_t n) { counter(n); }, cancelled,
            [&](const std::string& tag, Element& e) { first_pass_record(tag, e, companies, sets); },
            [](const std::string& tag) { return tag != "VOUCHER"; }, workers);
    }
    yield_masters(companies, sets, sink);

    {
        Counter counter{size, 0.5, kVouchersPhase, progress};
        if (progress) progress(0.5, counter.phase);
        companies.current.clear();
        int64_t running = 0;
        VoucherContext context;
        auto in = opener();
        stream_prepared_records(
            *in, [&](size_t n) { counter(n); }, cancelled,
            [&](const std::string& tag, const Element& e, bool in_master, Prepared& out) {
                context.prepare(tag, e, in_master, out);
            },
            [&](const std::string& tag, Element& e, bool, Prepared* prepared) {
                if (tag == "SVCURRENTCOMPANY") {
                    companies.enter(e.text, nullptr);
                } else if (tag == "COMPANY") {
                    companies.enter(company_record(e).name, nullptr);
                } else if (tag == "VOUCHER") {
                    ++running;
                    take_voucher(e, sets.of(companies.current), running, context, prepared, sink);
                }
            },
            [](const std::string& tag) {
                return tag == "VOUCHER" || tag == "TALLYMESSAGE" || tag == "COMPANY" || tag == "SVCURRENTCOMPANY";
            },
            workers);
    }
}

// A file whose masters all come before its first voucher (what Tally writes
// for an export of masters and Day Book): one pass, the masters yielded as
// the first voucher arrives. The records are the two passes' own: a voucher
// or company switch inside a master record, which the voucher pass never
// sees, is passed over for the vouchers here too.
void one_pass(const Opener& opener, uint64_t size, uint64_t first_voucher_at, const Progress& progress,
              const IsCancelled& cancelled, const RecordSink& sink, int workers) {
    Companies companies;
    Sets sets;
    std::string voucher_company;  // the company the vouchers read belong to
    bool vouchers = false;
    uint64_t bytes = 0, switched_at = 0;
    auto tell = [&] {
        if (!progress) return;
        if (!vouchers) {
            const double whole = double(std::min(first_voucher_at, size));
            progress(whole == 0 ? 0.0 : 0.5 * std::min(1.0, double(bytes) / whole), kMastersPhase);
        } else {
            const double rest = size > switched_at ? double(size - switched_at) : 0.0;
            const double done = bytes > switched_at ? double(bytes - switched_at) : 0.0;
            progress(rest == 0 ? 0.5 : 0.5 + 0.5 * std::min(1.0, done / rest), kVouchersPhase);
        }
    };
    auto begin_vouchers = [&] {
        yield_masters(companies, sets, sink);
        vouchers = true;
        switched_at = bytes;
        if (progress) progress(0.5, kVouchersPhase);
    };
    int64_t running = 0;
    VoucherContext context;
    auto in = opener();
    stream_prepared_records(
        *in,
        [&](size_t n) {
            bytes += n;
            tell();
        },
        cancelled,
        [&](const std::string& tag, const Element& e, bool in_master, Prepared& out) {
            context.prepare(tag, e, in_master, out);
        },
        [&](const std::string& tag, Element& e, bool in_master, Prepared* prepared) {
            if (tag == "VOUCHER") {
                if (in_master) return;
                if (!vouchers) begin_vouchers();
                ++running;
                take_voucher(e, sets.of(voucher_company), running, context, prepared, sink);
                return;
            }
            if (!in_master && (tag == "SVCURRENTCOMPANY" || tag == "COMPANY")) {
                const std::string key = company_key(tag == "COMPANY" ? company_record(e).name : e.text);
                if (!key.empty()) voucher_company = key;
            }
            first_pass_record(tag, e, companies, sets);
        },
        {}, workers);
    if (!vouchers) begin_vouchers();
    if (progress && size > 0) progress(1.0, kVouchersPhase);
}

}  // namespace

void iter_read(const Opener& opener, uint64_t size, const Progress& progress, const IsCancelled& cancelled,
               const RecordSink& sink) {
    iter_read(opener, size, progress, cancelled, sink, -1);
}

void iter_read(const Opener& opener, uint64_t size, const Progress& progress, const IsCancelled& cancelled,
               const RecordSink& sink, int workers) {
    if (progress) progress(0.0, kMastersPhase);
    std::optional<uint64_t> first_voucher_at;
    {
        auto in = opener();
        first_voucher_at = masters_lead(*in, cancelled);
    }
    if (first_voucher_at)
        one_pass(opener, size, *first_voucher_at, progress, cancelled, sink, workers);
    else
        two_passes(opener, size, progress, cancelled, sink, workers);
    if (progress) progress(1.0, "Done");
}

}  // namespace vl::exchange::tally
