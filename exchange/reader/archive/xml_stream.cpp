/*
 * Feeds document pieces to expat and passes elements and text on to an XmlHandler. Expat calls
 * back into XmlCallbacks, which can only record what went wrong in the XmlStream and stop the
 * parser; feed() and finish() then see the failed parse and turn the recorded state into an
 * exception or a quiet return. Pieces go to feed() in order, and finish() comes last.
 */
#include "exchange/reader/archive/xml_stream.h"

#include <expat.h>

#include <climits>

namespace vl::filereader::archive {

// A friend of XmlStream, so these plain functions, which get the stream through expat's user
// pointer, can reach its private state.
struct XmlCallbacks {
    // A handler's exception never crosses the parser's C frames: it is kept,
    // the parser stops, and feed() throws it again.
    template <class F>
    static void guarded(XmlStream* s, F&& f) {
        try {
            f();
        } catch (...) {
            s->failure_ = std::current_exception();
            // XML_FALSE makes the stop final: XML_Parse reports an error and the parser cannot be
            // resumed. Expat may still deliver the end of an empty element after a stop in its
            // start, so a handler must bear that call.
            XML_StopParser(s->p_, XML_FALSE);
        }
    }
    static void XMLCALL start(void* user, const XML_Char* name, const XML_Char** attrs) {
        auto* s = static_cast<XmlStream*>(user);
        guarded(s, [&] {
            if (++s->depth_ > MAX_NESTING) throw XmlTooDeep();
            s->h_.start(local_name(name), attrs);
        });
    }
    static void XMLCALL end(void* user, const XML_Char* name) {
        auto* s = static_cast<XmlStream*>(user);
        --s->depth_;
        guarded(s, [&] { s->h_.end(local_name(name)); });
    }
    static void XMLCALL text(void* user, const XML_Char* t, int len) {
        auto* s = static_cast<XmlStream*>(user);
        guarded(s, [&] { s->h_.text(t, len); });
    }
    // A document type declaration, and with it any entity, is refused.
    static void XMLCALL doctype(void* user, const XML_Char*, const XML_Char*, const XML_Char*, int) {
        auto* s = static_cast<XmlStream*>(user);
        s->refused_ = true;
        XML_StopParser(s->p_, XML_FALSE);
    }
    static void XMLCALL entity(void* user, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                               const XML_Char*, const XML_Char*, const XML_Char*) {
        auto* s = static_cast<XmlStream*>(user);
        s->refused_ = true;
        XML_StopParser(s->p_, XML_FALSE);
    }
    static int XMLCALL external(XML_Parser, const XML_Char*, const XML_Char*, const XML_Char*, const XML_Char*) {
        return XML_STATUS_ERROR;
    }
};

XmlStream::XmlStream(XmlHandler& handler) : h_(handler) {
    p_ = XML_ParserCreate(nullptr);
    if (!p_) throw XmlError("XML parser could not be made");
    XML_SetUserData(p_, this);
    XML_SetElementHandler(p_, XmlCallbacks::start, XmlCallbacks::end);
    XML_SetCharacterDataHandler(p_, XmlCallbacks::text);
    XML_SetStartDoctypeDeclHandler(p_, XmlCallbacks::doctype);
    XML_SetEntityDeclHandler(p_, XmlCallbacks::entity);
    XML_SetExternalEntityRefHandler(p_, XmlCallbacks::external);
    XML_SetParamEntityParsing(p_, XML_PARAM_ENTITY_PARSING_NEVER);
}

XmlStream::~XmlStream() {
    if (p_) XML_ParserFree(p_);
}

void XmlStream::stop() {
    if (stopped_) return;
    // Set before the parser is stopped, because feed() and finish() see the same failed status for
    // a wanted stop as for bad XML and tell them apart by this flag.
    stopped_ = true;
    XML_StopParser(p_, XML_FALSE);
}

void XmlStream::feed(const char* data, size_t n) {
    while (n > 0 && !stopped_) {
        // Expat takes the length as an int, so a larger buffer goes in several pieces.
        int piece = n > size_t(INT_MAX / 2) ? INT_MAX / 2 : int(n);
        if (XML_Parse(p_, data, piece, XML_FALSE) != XML_STATUS_OK) {
            // The order matters: a stop also fails the parse, so the recorded causes are tried
            // before expat's own error text. A handler's exception wins even if the handler had
            // called stop() too.
            if (failure_) std::rethrow_exception(failure_);
            if (refused_) throw XmlError("a document type declaration is not allowed");
            if (stopped_) return;
            throw XmlError(std::string("XML not well-formed: ") + XML_ErrorString(XML_GetErrorCode(p_)));
        }
        data += piece;
        n -= size_t(piece);
    }
}

void XmlStream::finish() {
    // After an early stop the rest was never parsed, so completeness cannot be checked.
    if (stopped_) return;
    // The empty last piece tells expat that the input is over; elements still open, or a document
    // with no element at all, fail here.
    if (XML_Parse(p_, "", 0, XML_TRUE) != XML_STATUS_OK) {
        if (failure_) std::rethrow_exception(failure_);
        if (refused_) throw XmlError("a document type declaration is not allowed");
        if (stopped_) return;
        throw XmlError(std::string("XML not well-formed: ") + XML_ErrorString(XML_GetErrorCode(p_)));
    }
}

void parse_xml(std::string_view doc, XmlHandler& handler) {
    XmlStream s(handler);
    s.feed(doc.data(), doc.size());
    s.finish();
}

}  // namespace vl::filereader::archive
