// An incremental XML parser (expat) for the workbook readers: the document
// is fed in chunks as it is inflated, elements and text reach a handler as
// they are met, and nothing of the whole document is kept.
//
// Every document with a document type declaration is refused, and with it
// every entity declaration and external entity: workbook parts never need
// them, and they are how XML bombs and file reads get in.
//
// Names reach the handler without their namespace prefix ("x:c" is "c"):
// the parts of a workbook are read by their local names.
//
// Elements nested deeper than MAX_NESTING stop the document with XmlTooDeep:
// the parser keeps every open element, so a part of a few kilobytes nested a
// million deep would otherwise take hundreds of megabytes.
//
// Not thread-safe: one parser per thread.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

#include "exchange/reader/problems.h"

struct XML_ParserStruct;

namespace vl::filereader::archive {

// The document is not well-formed, declares a DTD, or the handler stopped
// with an error. The text is for the log only.
class XmlError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Elements nested past MAX_NESTING; the readers refuse the file with kTooDeep.
class XmlTooDeep : public XmlError {
public:
    XmlTooDeep() : XmlError("elements nested too deeply") {}
};

class XmlHandler {
public:
    virtual ~XmlHandler() = default;
    // `attrs`: name, value, name, value, ..., nullptr (names as written).
    virtual void start(std::string_view name, const char** attrs) = 0;
    virtual void end(std::string_view name) = 0;
    // Character data, in pieces as the parser meets them.
    virtual void text(const char* s, int len) {}
};

// The name without its prefix (one pass: this runs for every element).
inline std::string_view local_name(const char* name) {
    const char* start = name;
    const char* p = name;
    for (; *p; ++p)
        if (*p == ':') start = p + 1;
    return std::string_view(start, size_t(p - start));
}

// The value of the attribute whose local name is `name` (null when absent).
inline const char* attr(const char** attrs, std::string_view name) {
    for (const char** a = attrs; *a; a += 2)
        if (local_name(*a) == name) return a[1];
    return nullptr;
}

// The value of the attribute written exactly `name` (prefix included).
inline const char* attr_exact(const char** attrs, std::string_view name) {
    for (const char** a = attrs; *a; a += 2)
        if (name == *a) return a[1];
    return nullptr;
}

class XmlStream {
public:
    explicit XmlStream(XmlHandler& handler);
    ~XmlStream();
    XmlStream(const XmlStream&) = delete;
    XmlStream& operator=(const XmlStream&) = delete;

    // Parses the next piece; throws XmlError, or what a handler threw.
    // Does nothing after stop().
    void feed(const char* data, size_t n);
    // Ends the document (checks that it is complete); throws XmlError.
    void finish();
    // Called by the handler: ends parsing early, without an error.
    void stop();
    bool stopped() const { return stopped_; }

private:
    friend struct XmlCallbacks;
    XML_ParserStruct* p_ = nullptr;
    XmlHandler& h_;
    bool stopped_ = false;
    bool refused_ = false;
    int depth_ = 0;
    std::exception_ptr failure_;
};

// Parses a whole document held in memory.
void parse_xml(std::string_view doc, XmlHandler& handler);

}  // namespace vl::filereader::archive
