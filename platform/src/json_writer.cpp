// The compact JSON text writer: numbers and escaped texts.
#include "platform/json_writer.hpp"
#include "platform/utf8.hpp"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <string>
#include <utility>

namespace platform {
namespace {

// A thread keeps at most this much scratch capacity between documents.
constexpr std::size_t kKeptScratchBytes = std::size_t{16} * 1024 * 1024;

thread_local std::string t_scratch;
thread_local bool t_scratch_busy = false;

}  // namespace

ScratchText::ScratchText() : text_(&own_), borrowed_(!t_scratch_busy) {
  if (borrowed_) {
    t_scratch_busy = true;
    t_scratch.clear();
    text_ = &t_scratch;
  }
}

ScratchText::~ScratchText() {
  if (!borrowed_) return;
  t_scratch.clear();
  if (t_scratch.capacity() > kKeptScratchBytes) std::string().swap(t_scratch);
  t_scratch_busy = false;
}

std::string ScratchText::take() {
  if (!borrowed_) return std::move(own_);
  // A text past what the thread keeps would be released at the end anyway: it is handed over
  // rather than copied (a copy of hundreds of megabytes is a second write of fresh memory).
  if (text_->capacity() > kKeptScratchBytes) return std::exchange(*text_, std::string());
  return std::string(*text_);
}

namespace {
thread_local JsonTextReuse* t_reuse = nullptr;
}  // namespace

JsonTextReuse::JsonTextReuse(std::string& text) : text_(&text), outer_(t_reuse) { t_reuse = this; }

JsonTextReuse::~JsonTextReuse() { t_reuse = outer_; }

JsonTextReuse* JsonTextReuse::of(const std::string& text) {
  return t_reuse && t_reuse->text_ == &text ? t_reuse : nullptr;
}

void JsonWriter::u64(std::uint64_t v) {
  value_start();
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
  need_comma_ = true;
}

void JsonWriter::i64(std::int64_t v) {
  value_start();
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
  need_comma_ = true;
}

void JsonWriter::f64(double v) {
  value_start();
  if (std::isfinite(v)) {
    out_ += float_text(v);
  } else {
    out_ += "null";
  }
  need_comma_ = true;
}

FloatDigits shortest_float_digits(double v) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  FloatDigits d;
  if (sci.front() == '-') {
    d.negative = true;
    sci.remove_prefix(1);
  }
  const std::size_t epos = sci.find('e');
  for (char c : sci.substr(0, epos)) {
    if (c != '.') d.digits.push_back(c);
  }
  const char* exp_begin = sci.data() + epos + 1;
  if (*exp_begin == '+') ++exp_begin;
  std::from_chars(exp_begin, sci.data() + sci.size(), d.exponent);
  return d;
}

std::string positional_float_text(const FloatDigits& d) {
  std::string out = d.negative ? "-" : "";
  const int n = static_cast<int>(d.digits.size());
  if (d.exponent >= 0) {
    if (n - 1 <= d.exponent) {
      out += d.digits;
      out.append(static_cast<std::size_t>(d.exponent - (n - 1)), '0');
      out += ".0";
    } else {
      out += d.digits.substr(0, static_cast<std::size_t>(d.exponent + 1));
      out += '.';
      out += d.digits.substr(static_cast<std::size_t>(d.exponent + 1));
    }
  } else {
    out += "0.";
    out.append(static_cast<std::size_t>(-d.exponent - 1), '0');
    out += d.digits;
  }
  return out;
}

std::string JsonWriter::float_text(double v) {
  const FloatDigits d = shortest_float_digits(v);
  // Positional within [1e-5, 1e16), scientific outside, like the usual shortest float formats.
  if (d.exponent >= -5 && d.exponent < 16) return positional_float_text(d);
  std::string out = d.negative ? "-" : "";
  out += d.digits.substr(0, 1);
  if (d.digits.size() > 1) {
    out += '.';
    out += d.digits.substr(1);
  }
  out += 'e';
  out += std::to_string(d.exponent);
  return out;
}

void JsonWriter::append_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  const char* run = s.data();
  const char* end = s.data() + s.size();
  for (const char* p = run; p != end; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c >= 0x80) {
      // Text from outside (an OS message, a file name) may not be UTF-8; written raw it would make
      // the stored document unreadable, so each invalid byte becomes U+FFFD.
      if (const std::size_t len = utf8_sequence_length(p, end)) {
        p += len - 1;
        continue;
      }
      out.append(run, p);
      run = p + 1;
      out += "\xEF\xBF\xBD";
      continue;
    }
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(run, p);
    run = p + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
  }
  out.append(run, end);
  out.push_back('"');
}

}  // namespace platform
