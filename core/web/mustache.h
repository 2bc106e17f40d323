// Internal: the mustache engine behind App::render_template. Framework files only.
//
// A template is parsed once into an immutable tree that any number of threads
// render at once; page values are read where they lie in the JSON the view
// and the context processors made (nothing is copied into another tree), and
// a section lambda's text is parsed together with its template.
//
// The output is that of the classic mustache renderer the pages were written
// against: values HTML-escaped (& < > " '), {{{x}}} and {{&x}} raw, a line
// holding only rendered section tags and blanks left out, numbers shown as
// their JSON text, null and false hiding a section, a string (even an empty
// one) or a number showing it, and values searched from the innermost section
// outwards.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/web/http.h"

namespace vl::web::mustache {

class Template;

// A malformed template, or a value used in a way the language does not allow.
struct TemplateError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Parses `text`; a malformed text gives a template whose error() says why.
std::shared_ptr<const Template> parse(std::string_view text);
const std::string& error_of(const Template& t);

// What the page values do not hold: the partials and section lambdas of the
// top level. A name the lambdas know hides the partial of that name, and
// stands for the lambda unless the page values have it; a partial's name
// hides a page value of that name.
class Names {
public:
    virtual ~Names() = default;
    // The parsed partial `name`, or null when it is not one.
    virtual const Template* partial(const std::string& name) = 0;
    virtual bool has_lambda(const std::string& name) = 0;
    // Runs lambda `name` on a section's text; `render` renders that text
    // with the values of the place the section is in.
    virtual std::string call_lambda(const std::string& name, const std::string& text,
                                    const std::function<std::string()>& render) = 0;
};

// Renders `t` over the JSON object `root`. Throws TemplateError.
std::string render(const Template& t, const Json& root, Names& names);

// & < > " ' escaped as the page values are (&amp; &lt; &gt; &quot; &apos;).
void append_escaped(std::string& out, std::string_view s);

}  // namespace vl::web::mustache
