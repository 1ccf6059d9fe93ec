// The one-pass JSON text reader: tokens, strings with full UTF-8 checking, numbers, iterative
// skipping of unknown values, and the positions of its errors.
#include "platform/json_reader.hpp"
#include "platform/json_writer.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

#include "platform/utf8.hpp"

namespace platform {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Appends one code point as one to four UTF-8 bytes: 0x20AC becomes E2 82 AC. cp must not be a
// surrogate; read_string rejects a lone one and joins a pair before calling this.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Whether a number text that std::from_chars found out of range is too large (rather than too
// small): the decimal exponent of its leading digit is positive.
bool magnitude_overflows(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && text[i] == '-') ++i;
  long long lead = 0;
  bool found = false;
  long long int_digits = 0;
  std::size_t k = i;
  for (; k < text.size() && is_digit(text[k]); ++k, ++int_digits) {
    if (!found && text[k] != '0') {
      found = true;
      lead = int_digits;  // index within the integer part; fixed below
    }
  }
  long long magnitude = 0;
  if (found) {
    // The power of ten of the first nonzero digit: for "123" that is 3 - 1 - 0 = 2.
    magnitude = int_digits - 1 - lead;
  } else if (k < text.size() && text[k] == '.') {
    long long pos = 0;
    for (++k; k < text.size() && is_digit(text[k]); ++k) {
      ++pos;
      if (text[k] != '0') {
        magnitude = -pos;
        break;
      }
    }
  }
  while (k < text.size() && text[k] != 'e' && text[k] != 'E') ++k;
  long long exponent = 0;
  if (k < text.size()) {
    ++k;
    bool neg = false;
    if (k < text.size() && (text[k] == '+' || text[k] == '-')) neg = text[k++] == '-';
    for (; k < text.size() && is_digit(text[k]); ++k) {
      // Digits stop counting once the exponent reaches a thousand million, so it stays below 10^10
      // and cannot overflow however long the text is.
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (text[k] - '0');
    }
    if (neg) exponent = -exponent;
  }
  // "0.001e5" gives -3 + 5 = 2, which is positive; "123e-400" gives 2 - 400 = -398, so that number
  // was too small.
  return magnitude + exponent > 0;
}

}  // namespace

JsonError JsonReader::error_at(JsonErrc code, const char* at) const {
  JsonError e;
  e.code = code;
  const std::size_t i = static_cast<std::size_t>(at - begin_);
  const std::string_view before(begin_, i);
  const std::size_t nl = before.rfind('\n');
  const std::size_t start_of_line = nl == std::string_view::npos ? 0 : nl + 1;
  std::size_t lines = 0;
  for (std::size_t k = 0; k < start_of_line; ++k) lines += begin_[k] == '\n';
  e.line = 1 + lines;
  e.column = i - start_of_line;
  return e;
}

JsonError JsonReader::error(JsonErrc code) const { return error_at(code, p_); }

// Counts the byte under p_ although it has not been consumed. At the end of the text there is no
// such byte, and the position is that of error().
JsonError JsonReader::peek_error(JsonErrc code) const {
  return error_at(code, p_ == end_ ? end_ : p_ + 1);
}

// Fills in the current position only when none is set, so an error located earlier keeps its more
// exact place.
JsonError JsonReader::positioned(JsonError e) const {
  if (e.line != 0) return e;
  const JsonError at = error(e.code);
  e.line = at.line;
  e.column = at.column;
  return e;
}

// p_ must stand on the first letter, which the caller has already matched; rest is what must
// follow it. A wrong byte is consumed before the error is made so that the column includes it:
// "nulx" fails at column 4.
JsonStatus JsonReader::parse_ident(std::string_view rest) {
  ++p_;
  for (char c : rest) {
    if (p_ == end_) return std::unexpected(error(JsonErrc::eof_while_parsing_value));
    if (*p_ != c) {
      ++p_;
      return std::unexpected(error(JsonErrc::expected_ident));
    }
    ++p_;
  }
  return {};
}

JsonStatus JsonReader::read_null() {
  // invalid_type also consumes a scalar of the wrong kind, so the reader does not stay in front of
  // it.
  if (peek() != 'n') return std::unexpected(invalid_type("unit"));
  return parse_ident("ull");
}

JsonResult<bool> JsonReader::read_bool() {
  const int c = peek();
  if (c == 't') {
    if (auto s = parse_ident("rue"); !s) return std::unexpected(s.error());
    return true;
  }
  if (c == 'f') {
    if (auto s = parse_ident("alse"); !s) return std::unexpected(s.error());
    return false;
  }
  return std::unexpected(invalid_type("a boolean"));
}

// Checks the number grammar without computing a value, and leaves p_ just past the number. p_ must
// not be at the end on entry. What follows the number is left to the next call, which reports a
// stray byte there.
JsonStatus JsonReader::scan_number(bool& is_float) {
  is_float = false;
  if (*p_ == '-') {
    ++p_;
    if (p_ == end_) return std::unexpected(error(JsonErrc::eof_while_parsing_value));
  }
  if (*p_ == '0') {
    ++p_;
    // A leading zero must stand alone in the integer part: "0.5" passes, "01" is invalid at column
    // 2.
    if (p_ != end_ && is_digit(*p_)) return std::unexpected(peek_error(JsonErrc::invalid_number));
  } else if (is_digit(*p_)) {
    while (p_ != end_ && is_digit(*p_)) ++p_;
  } else {
    ++p_;
    return std::unexpected(error(JsonErrc::invalid_number));
  }
  if (p_ != end_ && *p_ == '.') {
    ++p_;
    if (p_ == end_) return std::unexpected(peek_error(JsonErrc::eof_while_parsing_value));
    if (!is_digit(*p_)) return std::unexpected(peek_error(JsonErrc::invalid_number));
    while (p_ != end_ && is_digit(*p_)) ++p_;
    is_float = true;
  }
  if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
    ++p_;
    if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    if (p_ == end_) return std::unexpected(peek_error(JsonErrc::eof_while_parsing_value));
    if (!is_digit(*p_)) return std::unexpected(peek_error(JsonErrc::invalid_number));
    while (p_ != end_ && is_digit(*p_)) ++p_;
    // The form decides, not the value: "1e2" counts as a float although it is a whole number.
    is_float = true;
  }
  return {};
}

// Picks the narrowest fitting kind: u64 for integers from 0 up, i64 for negative ones, and f64 for
// anything with a point or exponent, for "-0", and for integers outside both ranges.
JsonResult<JsonNumber> JsonReader::read_number() {
  peek();
  const char* start = p_;
  bool is_float = false;
  if (auto s = scan_number(is_float); !s) return std::unexpected(s.error());
  JsonNumber n;
  const bool negative = *start == '-';
  if (!is_float) {
    std::uint64_t magnitude = 0;
    bool overflow = false;
    for (const char* q = start + (negative ? 1 : 0); q != p_; ++q) {
      const auto d = static_cast<std::uint64_t>(*q - '0');
      // Tests before multiplying, so magnitude never wraps. With 1844674407370955161 read so far,
      // a final 5 still fits, while a final 6 lowers the bound to 1844674407370955160 and sends
      // the number to the f64 path.
      if (magnitude > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
        overflow = true;
        break;
      }
      magnitude = magnitude * 10 + d;
    }
    if (!overflow) {
      if (!negative) {
        n.kind = JsonNumber::Kind::u64;
        n.u = magnitude;
        return n;
      }
      // The magnitude may reach 2^63, one more than the largest positive int64. Negating in
      // unsigned arithmetic avoids signed overflow there and yields the smallest int64.
      if (magnitude != 0 && magnitude <= (std::uint64_t{1} << 63)) {
        n.kind = JsonNumber::Kind::i64;
        n.i = static_cast<std::int64_t>(std::uint64_t{0} - magnitude);
        return n;
      }
      if (magnitude == 0) {  // -0 has no integer form
        n.kind = JsonNumber::Kind::f64;
        n.f = -0.0;
        return n;
      }
    }
  }
  n.kind = JsonNumber::Kind::f64;
  double value = 0.0;
  const auto [ptr, ec] = std::from_chars(start, p_, value);
  // from_chars reports overflow and underflow with the same code and leaves value unset, so the
  // text itself has to tell them apart.
  if (ec == std::errc::result_out_of_range) {
    if (magnitude_overflows(std::string_view(start, static_cast<std::size_t>(p_ - start)))) {
      return std::unexpected(error(JsonErrc::number_out_of_range));
    }
    // Too small to represent becomes a zero that keeps its sign: "-1e-400" reads as -0.0, whereas
    // "1e400" is an error.
    value = negative ? -0.0 : 0.0;
  } else if (ec != std::errc{} || ptr != p_ || !std::isfinite(value)) {
    return std::unexpected(error(JsonErrc::number_out_of_range));
  }
  n.f = value;
  return n;
}

JsonResult<std::uint32_t> JsonReader::read_hex4() {
  if (end_ - p_ < 4) {
    // With fewer than four bytes left the position is moved to the end, even if one of those bytes
    // is not a hex digit.
    p_ = end_;
    return std::unexpected(error(JsonErrc::eof_while_parsing_string));
  }
  std::uint32_t n = 0;
  for (int k = 0; k < 4; ++k) {
    const int h = hex_value(*p_);
    ++p_;
    if (h < 0) return std::unexpected(error(JsonErrc::invalid_escape));
    n = n * 16 + static_cast<std::uint32_t>(h);
  }
  return n;
}

// p_ must be at the opening quote. Without escapes the result is a view of the input and scratch
// is not touched; otherwise the decoded text is built in scratch and the view points there, valid
// only until scratch changes.
JsonResult<std::string_view> JsonReader::read_string(std::string& scratch) {
  peek();
  ++p_;  // opening quote
  // run marks the first byte not yet copied to scratch, so plain stretches are appended in one
  // piece.
  const char* run = p_;
  bool escaped = false;
  for (;;) {
    while (p_ != end_) {
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
      ++p_;
    }
    if (p_ == end_) return std::unexpected(error(JsonErrc::eof_while_parsing_string));
    const auto c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      std::string_view view;
      if (escaped) {
        scratch.append(run, p_);
        view = scratch;
      } else {
        view = std::string_view(run, static_cast<std::size_t>(p_ - run));
      }
      ++p_;
      return view;
    }
    if (c >= 0x80) {
      const std::size_t len = utf8_sequence_length(p_, end_);
      // Nothing has been consumed yet, so the position is taken one byte further to include the
      // offending byte.
      if (len == 0) return std::unexpected(error_at(JsonErrc::invalid_unicode_code_point, p_ + 1));
      // A valid sequence stays part of the current run and is copied, if at all, together with the
      // plain bytes around it.
      p_ += len;
      continue;
    }
    if (c < 0x20) return std::unexpected(error_at(JsonErrc::control_character, p_ + 1));
    // A backslash escape.
    if (!escaped) {
      scratch.clear();
      escaped = true;
    }
    // The bytes before the backslash must go into scratch before the decoded character, or the
    // order of the text would change.
    scratch.append(run, p_);
    ++p_;
    if (p_ == end_) return std::unexpected(error(JsonErrc::eof_while_parsing_string));
    const char e = *p_++;
    switch (e) {
      case '"': scratch.push_back('"'); break;
      case '\\': scratch.push_back('\\'); break;
      case '/': scratch.push_back('/'); break;
      case 'b': scratch.push_back('\b'); break;
      case 'f': scratch.push_back('\f'); break;
      case 'n': scratch.push_back('\n'); break;
      case 'r': scratch.push_back('\r'); break;
      case 't': scratch.push_back('\t'); break;
      case 'u': {
        auto n = read_hex4();
        if (!n) return std::unexpected(n.error());
        std::uint32_t cp = *n;
        if (cp >= 0xDC00 && cp <= 0xDFFF) {
          return std::unexpected(error(JsonErrc::lone_leading_surrogate));
        }
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          for (char want : {'\\', 'u'}) {
            if (p_ == end_) return std::unexpected(error(JsonErrc::eof_while_parsing_string));
            if (*p_ != want) {
              ++p_;
              return std::unexpected(error(JsonErrc::unexpected_end_of_hex_escape));
            }
            ++p_;
          }
          auto n2 = read_hex4();
          if (!n2) return std::unexpected(n2.error());
          if (*n2 < 0xDC00 || *n2 > 0xDFFF) {
            return std::unexpected(error(JsonErrc::lone_leading_surrogate));
          }
          // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600. The
          // highest pair gives 0x10FFFF, the last code point.
          cp = 0x10000 + ((cp - 0xD800) << 10) + (*n2 - 0xDC00);
        }
        append_utf8(scratch, cp);
        break;
      }
      default: return std::unexpected(error(JsonErrc::invalid_escape));
    }
    run = p_;
  }
}

JsonStatus JsonReader::read_string_into(std::string& out) {
  auto view = read_string(out);
  if (!view) return std::unexpected(view.error());
  // out served as the scratch buffer, so an escaped string is already in place. An unescaped one
  // is a view of the input and still has to be copied, which also replaces the old contents of
  // out.
  if (view->data() != out.data()) out.assign(view->data(), view->size());
  return {};
}

// Reads the value that is present in order to name it in the error. If that value is itself
// malformed, its own parse error is returned instead of the type mismatch.
JsonError JsonReader::invalid_type(std::string_view expected) {
  std::string found;
  switch (peek()) {
    case -1: return peek_error(JsonErrc::eof_while_parsing_value);
    case 'n':
      if (auto s = parse_ident("ull"); !s) return s.error();
      found = "null";
      break;
    case 't':
    case 'f': {
      auto b = read_bool();
      if (!b) return b.error();
      found = describe_found_bool(*b);
      break;
    }
    case '-':
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9': {
      auto n = read_number();
      if (!n) return n.error();
      switch (n->kind) {
        case JsonNumber::Kind::u64: found = describe_found_u64(n->u); break;
        case JsonNumber::Kind::i64: found = describe_found_i64(n->i); break;
        case JsonNumber::Kind::f64: found = describe_found_f64(n->f); break;
      }
      break;
    }
    case '"': {
      // Uses skip_scratch_ rather than key_scratch_, so a key view the caller still holds stays
      // intact.
      auto s = read_string(skip_scratch_);
      if (!s) return s.error();
      found = describe_found_string(*s);
      break;
    }
    case '[':
    case '{': {
      // A container is not taken, but its first byte was examined: the column includes it.
      JsonError e = peek_error(JsonErrc::invalid_type);
      e.detail = peek() == '[' ? "sequence" : "map";
      e.expected = std::string(expected);
      return e;
    }
    default: return peek_error(JsonErrc::expected_value);
  }
  return positioned(JsonError::invalid_type(std::move(found), expected));
}

// The next byte must be the opening bracket or brace, which is consumed here. read_into calls
// leave() after each container it completes, to give the level back.
JsonStatus JsonReader::enter() {
  peek();
  if (--remaining_depth_ == 0) {
    // A refused container takes no level. A counter starting at 3 allows two open containers: the
    // third call would bring it to 0, so it is put back to 1.
    ++remaining_depth_;
    return std::unexpected(peek_error(JsonErrc::recursion_limit_exceeded));
  }
  ++p_;
  return {};
}

// first must be true for a newly opened array and is cleared here. True means an element should
// follow at p_; false means the closing bracket was consumed.
JsonResult<bool> JsonReader::next_element(bool& first) {
  int c = peek();
  if (c == ']') {
    ++p_;
    return false;
  }
  if (first) {
    first = false;
    if (c == -1) return std::unexpected(peek_error(JsonErrc::eof_while_parsing_list));
    // The element itself is not examined: for "[,1]" this returns true, and the value reader then
    // reports the comma.
    return true;
  }
  if (c == ',') {
    ++p_;
    c = peek();
    if (c == ']') return std::unexpected(peek_error(JsonErrc::trailing_comma));
    if (c == -1) return std::unexpected(peek_error(JsonErrc::eof_while_parsing_value));
    return true;
  }
  if (c == -1) return std::unexpected(peek_error(JsonErrc::eof_while_parsing_list));
  return std::unexpected(peek_error(JsonErrc::expected_list_comma_or_end));
}

// For a caller that has taken all the elements it wants: anything but the closing bracket is an
// error. "[1,]" is a trailing comma, a further element is trailing characters.
JsonStatus JsonReader::end_array() {
  int c = peek();
  if (c == ']') {
    ++p_;
    return {};
  }
  if (c == ',') {
    ++p_;
    c = peek();
    return std::unexpected(peek_error(c == ']' ? JsonErrc::trailing_comma : JsonErrc::trailing_characters));
  }
  if (c == -1) return std::unexpected(peek_error(JsonErrc::eof_while_parsing_list));
  return std::unexpected(peek_error(JsonErrc::trailing_characters));
}

// Follows the protocol of next_element, and also reads the key. The caller must call object_colon
// before reading the value.
JsonResult<bool> JsonReader::next_key(bool& first, std::string_view& key) {
  int c = peek();
  if (c == '}') {
    ++p_;
    return false;
  }
  if (first) {
    first = false;
    if (c == -1) return std::unexpected(peek_error(JsonErrc::eof_while_parsing_object));
    if (c != '"') return std::unexpected(peek_error(JsonErrc::key_must_be_a_string));
  } else {
    if (c == ',') {
      ++p_;
      c = peek();
    } else if (c == -1) {
      return std::unexpected(peek_error(JsonErrc::eof_while_parsing_object));
    } else {
      return std::unexpected(peek_error(JsonErrc::expected_object_comma_or_end));
    }
    if (c == '}') return std::unexpected(peek_error(JsonErrc::trailing_comma));
    if (c == -1) return std::unexpected(peek_error(JsonErrc::eof_while_parsing_value));
    if (c != '"') return std::unexpected(peek_error(JsonErrc::key_must_be_a_string));
  }
  // A key with escapes lives in key_scratch_, so it must be copied if it is needed after another
  // key has been read, including one in a nested object.
  auto k = read_string(key_scratch_);
  if (!k) return std::unexpected(k.error());
  key = *k;
  return true;
}

JsonStatus JsonReader::object_colon() {
  const int c = peek();
  if (c == ':') {
    ++p_;
    return {};
  }
  if (c == -1) return std::unexpected(peek_error(JsonErrc::eof_while_parsing_object));
  return std::unexpected(peek_error(JsonErrc::expected_colon));
}

// Accepts nothing but the closing brace, so even a comma before a second member is an error.
JsonStatus JsonReader::end_enum_object() {
  const int c = peek();
  if (c == '}') {
    ++p_;
    return {};
  }
  if (c == -1) return std::unexpected(error(JsonErrc::eof_while_parsing_object));
  return std::unexpected(peek_error(JsonErrc::expected_value));
}

// Checks the syntax of one value of any kind and drops it. Levels are counted in the local depth,
// not through enter(), so skipped nesting does not use up remaining_depth_.
JsonStatus JsonReader::skip_value() {
  // One bit per open container (1 = object), so that nesting costs no stack frames.
  std::size_t depth = 0;
  skip_stack_.clear();
  auto push = [&](bool object) {
    // One word serves 64 levels; opening the 65th container, with depth at 64, needs a second
    // word.
    if (depth / 64 >= skip_stack_.size()) skip_stack_.push_back(0);
    const std::uint64_t bit = std::uint64_t{1} << (depth % 64);
    // The bit is cleared explicitly for an array because an earlier container at the same depth
    // may have left it set.
    if (object) skip_stack_[depth / 64] |= bit; else skip_stack_[depth / 64] &= ~bit;
    ++depth;
  };
  auto top_is_object = [&] { return ((skip_stack_[(depth - 1) / 64] >> ((depth - 1) % 64)) & 1) != 0; };

  for (;;) {
    bool opened = false;
    switch (peek()) {
      case -1: return std::unexpected(peek_error(JsonErrc::eof_while_parsing_value));
      case 'n':
        if (auto s = parse_ident("ull"); !s) return s;
        break;
      case 't':
      case 'f':
        if (auto b = read_bool(); !b) return std::unexpected(b.error());
        break;
      case '-':
      case '0': case '1': case '2': case '3': case '4':
      case '5': case '6': case '7': case '8': case '9': {
        bool is_float = false;
        // Only the grammar is checked, so "1e400" can be skipped although read_number would refuse
        // it.
        if (auto s = scan_number(is_float); !s) return s;
        break;
      }
      case '"':
        // The string is decoded even though it is dropped, because that is what checks its escapes
        // and UTF-8.
        if (auto s = read_string(skip_scratch_); !s) return std::unexpected(s.error());
        break;
      case '[':
        ++p_;
        push(false);
        opened = true;
        break;
      case '{':
        ++p_;
        push(true);
        opened = true;
        break;
      default: return std::unexpected(peek_error(JsonErrc::expected_value));
    }
    // Move on to the next value, closing the containers that end here.
    bool first = opened;
    // For {"a":[1]} the loop stops after the key, then at the 1; after the 1 it closes the array
    // and the object in turn, and returns at depth 0.
    for (;;) {
      if (depth == 0) return {};
      if (top_is_object()) {
        std::string_view key;
        auto more = next_key(first, key);
        if (!more) return std::unexpected(more.error());
        if (*more) {
          if (auto s = object_colon(); !s) return s;
          break;
        }
      } else {
        auto more = next_element(first);
        if (!more) return std::unexpected(more.error());
        if (*more) break;
      }
      --depth;
      // The container just closed was a value of its parent, so the parent now expects a comma or
      // its own end.
      first = false;
    }
  }
}

// To be called after the outermost value, since the readers stop right behind it: "1 2" is caught
// only here.
JsonStatus JsonReader::finish() {
  if (peek() != -1) return std::unexpected(peek_error(JsonErrc::trailing_characters));
  return {};
}

std::string describe_found_string(std::string_view s) {
  // Only the quotation mark and the backslash are escaped; every other byte is shown as it is.
  std::string out = "string \"";
  // Eight bytes of opening text and one closing quote; escapes may still make the string grow.
  out.reserve(s.size() + 9);
  for (char ch : s) {
    if (ch == '"' || ch == '\\') out.push_back('\\');
    out.push_back(ch);
  }
  out += "\"";
  return out;
}

std::string describe_found_u64(std::uint64_t v) { return "integer `" + std::to_string(v) + "`"; }
std::string describe_found_i64(std::int64_t v) { return "integer `" + std::to_string(v) + "`"; }
std::string describe_found_f64(double v) { return "floating point `" + float_display_text(v) + "`"; }
std::string describe_found_bool(bool v) { return v ? "boolean `true`" : "boolean `false`"; }

// Never uses an exponent, unlike JsonWriter::float_text: 1e20 appears as 1 with twenty zeros and
// ".0".
std::string float_display_text(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  return positional_float_text(shortest_float_digits(v));
}

// One name gives "`a`", two give "`a` or `b`", and three give "one of `a`, `b`, `c`". No names
// give an empty text, which reason() tests for.
std::string expected_names_text(const std::string_view* names, std::size_t count) {
  std::string out;
  if (count == 0) return out;
  if (count == 1) return "`" + std::string(names[0]) + "`";
  if (count == 2) return "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
  out = "one of ";
  for (std::size_t i = 0; i < count; ++i) {
    if (i) out += ", ";
    out += "`";
    out += names[i];
    out += "`";
  }
  return out;
}

}  // namespace platform
