// File: platform/xml_text.hpp
//
// Texts from orders and results made safe for the project's SVG documents.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// `text` with &, <, >, " and ' written as entities (the ampersand first), and every character an
// XML 1.0 document cannot hold (NUL, most control characters, U+FFFE, U+FFFF, invalid UTF-8)
// written as U+FFFD, so that a document holding it stays well-formed.
std::string escape_xml_text(std::string_view text);

}  // namespace platform
