// The Tally readers handed to the import engine.
#include "exchange/tally/readers.h"

#include <fstream>

#include "exchange/pending/pending.h"
#include "exchange/reader/problems.h"
#include "exchange/tally/report_tables.h"
#include "exchange/tally/xml/tally_xml.h"

namespace vl::exchange::tally {

namespace {

constexpr const char* kExpired = "That upload has expired. Choose the file again.";

// A report's file is read into memory, and its tables whole (a CSV's in
// passes over its text); one larger than this could never fit the cells a
// whole read may keep, and is refused before a byte of it is read. XML has no
// such bound: it is streamed.
constexpr uint64_t kMostTableFile = uint64_t(64) << 20;
constexpr const char* kTableFileTooLarge =
    "This Tally file is larger than 64 MB, more than can be read as tables. In Tally export it as XML (best), "
    "which is read however large it is.";

std::string file_bytes(const std::filesystem::path& file, uint64_t size) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw ImportError(kExpired);
    std::string bytes(size_t(size), '\0');
    in.read(bytes.data(), std::streamsize(size));
    bytes.resize(size_t(in.gcount()));
    return bytes;
}

}  // namespace

void install_readers() {
    TallyReaders readers;
    readers.xml = [](const std::filesystem::path& file, uint64_t size, const Progress& progress,
                     const IsCancelled& cancelled, const RecordSink& sink) {
        Opener opener = [file]() -> std::unique_ptr<std::istream> {
            auto in = std::make_unique<std::ifstream>(file, std::ios::binary);
            if (!*in) throw ImportError(kExpired);
            return in;
        };
        iter_read(opener, size, progress, cancelled, sink);
    };
    readers.tables = [](const std::filesystem::path& file, uint64_t size, const std::string& filename,
                        const std::string& kind, const RecordSink& sink) {
        if (size > kMostTableFile) throw ImportError(kTableFileTooLarge);
        // No password is asked for on the upload, so a locked PDF ends here with its sentence.
        try {
            tables::iter_read(filename, file_bytes(file, size), {}, kind, sink);
        } catch (const filereader::ReadProblem& e) {
            throw ImportError(e.what());
        }
    };
    set_tally_readers(std::move(readers));
}

}  // namespace vl::exchange::tally
