// The Tally readers handed to the import engine.
#include "exchange/tally/readers.h"

#include <fstream>

#include "exchange/pending/pending.h"
#include "exchange/reader/problems.h"
#include "exchange/tally/report_tables.h"
#include "exchange/tally/xml/tally_xml.h"

namespace vl::exchange::tally {

void install_readers() {
    TallyReaders readers;
    readers.xml = [](const std::filesystem::path& file, uint64_t size, const Progress& progress,
                     const IsCancelled& cancelled, const RecordSink& sink) {
        Opener opener = [file]() -> std::unique_ptr<std::istream> {
            auto in = std::make_unique<std::ifstream>(file, std::ios::binary);
            if (!*in) throw ImportError_("That upload has expired. Choose the file again.");
            return in;
        };
        iter_read(opener, size, progress, cancelled, sink);
    };
    readers.tables = [](const std::string& filename, const std::string& bytes, const std::string& kind,
                        const RecordSink& sink) {
        // No password is asked for on the upload, so a locked PDF ends here with its sentence.
        try {
            tables::iter_read(filename, bytes, {}, kind, sink);
        } catch (const filereader::ReadProblem& e) {
            throw ImportError_(e.what());
        }
    };
    set_tally_readers(std::move(readers));
}

}  // namespace vl::exchange::tally
