// Escaping of texts written into XML documents.
#include "platform/xml_text.hpp"

#include "platform/utf8.hpp"

namespace platform {

std::string escape_xml_text(std::string_view text) {
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(text.size());
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    const char c = *p;
    if (static_cast<unsigned char>(c) >= 0x80) {
      // What XML cannot hold (invalid bytes, U+FFFE, ...) is written as U+FFFD: the document
      // stays well-formed whatever an order's texts hold.
      const std::size_t len = utf8_sequence_length(p, end);
      if (len == 0 || !is_xml_char(utf8_code_point(p, len))) {
        out += kReplacement;
        p += len == 0 ? 1 : len;
      } else {
        out.append(p, len);
        p += len;
      }
      continue;
    }
    ++p;
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default:
        if (is_xml_char(static_cast<char32_t>(c))) {
          out += c;
        } else {
          out += kReplacement;
        }
    }
  }
  return out;
}

}  // namespace platform
