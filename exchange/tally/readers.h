// The Tally readers the import engine calls for an upload (exchange/pending):
// the XML export and the report tables (Excel, CSV, PDF ...).
#pragma once

namespace vl::exchange::tally {

void install_readers();

}  // namespace vl::exchange::tally
