// File: nesting_geometry/src/svg.cpp
//
// The SVG polygon reader: a small markup scanner of its own (comments, declarations, start, end
// and self-closing tags with quoted attributes), integer transforms checked in 128 bits, the
// root's view box and unit. One forward pass; nothing is allocated per character or vertex.
#include <array>
#include <cstring>
#include <unordered_set>

#include "exact.hpp"
#include "import_detail.hpp"
#include "nesting_geometry/import.hpp"

namespace nesting_geometry {
namespace {

using Error = GeometryImportError;
using detail::trim_unicode;

// Markup, transform lists and the view box are split with this narrower set, while point lists go
// through unicode_space_at. That one also takes the vertical tab (0x0B), which is refused here.
bool ascii_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Length of the Unicode white-space character at text[i], or 0 when there is none.
inline std::size_t unicode_space_at(std::string_view text, std::size_t i) {
  const auto b = static_cast<unsigned char>(text[i]);
  // Bytes below 0x80 are decided without decoding: space and 0x09 to 0x0D count as white space,
  // with length 1.
  if (b < 0x80) return (b == ' ' || (b >= 0x09 && b <= 0x0D)) ? 1 : 0;
  std::size_t len = 0;
  const char32_t c = detail::decode_at(text, i, len);
  return detail::is_unicode_space(c) ? len : 0;
}

// The next token of `text` from `pos`, split at Unicode white space (and commas when asked);
// empty when none is left.
std::string_view next_token(std::string_view text, std::size_t& pos, bool commas) {
  for (;;) {
    if (pos >= text.size()) return {};
    // With commas on, a run of commas and spaces acts as one separator, so "1,,2" gives the two
    // tokens "1" and "2" and no empty one between them. An empty result can therefore only mean
    // the end of the text.
    if (commas && text[pos] == ',') { ++pos; continue; }
    const std::size_t s = unicode_space_at(text, pos);
    if (s == 0) break;
    pos += s;
  }
  const std::size_t start = pos;
  while (pos < text.size()) {
    const auto b = static_cast<unsigned char>(text[pos]);
    // Digits and signs are by far the most common bytes here: no decoding for them.
    if (b > ' ' && b < 0x80 && b != ',') {
      ++pos;
      continue;
    }
    if ((commas && b == ',') || unicode_space_at(text, pos) != 0) break;
    ++pos;
  }
  return text.substr(start, pos - start);
}

// Splits at ASCII white space and commas, dropping empty pieces, and reads every piece.
template <std::size_t N>
std::expected<std::size_t, Error> integer_list(std::string_view text, std::array<std::int64_t, N>& out) {
  std::size_t count = 0, i = 0;
  while (i < text.size()) {
    while (i < text.size() && (ascii_space(text[i]) || text[i] == ',')) ++i;
    if (i >= text.size()) break;
    const std::size_t start = i;
    while (i < text.size() && !ascii_space(text[i]) && text[i] != ',') ++i;
    auto v = parse_integer_coordinate(text.substr(start, i - start));
    if (!v) return std::unexpected(std::move(v.error()));
    // Pieces past N are still parsed and counted but not stored, so the caller can refuse a list
    // that is too long. Seven numbers for a matrix return 7 with only the first six in out. Slots
    // without a piece keep what the caller put there.
    if (count < N) out[count] = *v;
    ++count;
  }
  return count;
}

// Both views point into the text being read, so an Attribute is usable only as long as that text.
struct Attribute {
  std::string_view name;
  std::string_view value;
};

// One open element. Its name is kept to match the closing tag, and the other fields are what its
// children inherit.
struct Element {
  std::string_view name;
  std::size_t transform = 0;  // index into the transform stack
  bool imported = true;
  bool owns_transform = false;  // pushed its own entry onto the transform stack
};

// Reads the document in one pass with two stacks: stack_ for the open elements and transforms_ for
// the accumulated matrices. start_tag pushes and closing_tag pops, while polygon and
// root_attributes use the attributes of the tag just read. A reader serves one run, which moves
// the document out at its end.
class SvgReader {
 public:
  SvgReader(std::string_view text, const ImportLimits& limits) : text_(text), limits_(limits) {
    transforms_.push_back(AffineTransform{});
    // A nameless bottom entry stands for the outside of the root, so the root element has a parent
    // to inherit from: the identity transform, and imported set.
    stack_.push_back({std::string_view{}, 0, true, false});
  }

  std::expected<ParsedShapeDocument, Error> run() {
    std::size_t cursor = 0;
    for (;;) {
      const std::size_t lt = text_.find('<', cursor);
      if (lt == std::string_view::npos) break;
      // Comments are handled before the quote scan because their text may hold quotes and '>' that
      // mean nothing. The search for the end starts after the four opening characters, so the
      // dashes of "<!--" cannot also serve as the end.
      if (text_.compare(lt, 4, "<!--") == 0) {
        const std::size_t end = text_.find("-->", lt + 4);
        if (end == std::string_view::npos) return fail("unterminated comment");
        cursor = end + 3;
        continue;
      }
      std::size_t i = lt + 1;
      char quote = 0;
      for (; i < text_.size(); ++i) {
        const char c = text_[i];
        // A '>' inside a quoted value does not end the tag, and inside one kind of quote the other
        // kind is plain text.
        if (quote != 0) {
          if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '>') {
          break;
        }
      }
      if (i >= text_.size()) return fail("unterminated SVG element");
      const std::string_view markup = trim_unicode(text_.substr(lt + 1, i - lt - 1));
      cursor = i + 1;
      // Declarations, processing instructions and empty tags are skipped without touching the
      // stack. Text between tags is never looked at, since the search goes from one '<' to the
      // next.
      if (markup.empty() || markup.front() == '!' || markup.front() == '?') continue;
      const auto step = markup.front() == '/' ? closing_tag(markup) : start_tag(markup);
      if (!step) return std::unexpected(std::move(step.error()));
    }
    // Only the nameless bottom entry may remain. More entries mean unclosed elements; none means
    // that "</>" matched the empty name and removed the bottom entry.
    if (stack_.size() != 1) return fail("one or more SVG elements are not closed");
    if (document_.polygons.empty()) return fail("no polygon elements were found");
    return std::move(document_);
  }

 private:
  static std::unexpected<Error> fail(std::string text) { return std::unexpected(Error::invalid_svg(std::move(text))); }

  std::expected<void, Error> closing_tag(std::string_view markup) {
    const std::string_view name = trim_unicode(markup.substr(1));
    if (stack_.empty()) return fail("unexpected closing tag");
    // A copy, because pop_back destroys the entry while its name is still needed for the
    // comparison and the message.
    const Element top = stack_.back();
    stack_.pop_back();
    // Elements close in reverse order of opening, so the last matrix is the one this element
    // pushed.
    if (top.owns_transform) transforms_.pop_back();
    if (top.name != name) {
      return fail("closing tag " + std::string(name) + " does not match " + std::string(top.name));
    }
    return {};
  }

  std::expected<void, Error> start_tag(std::string_view markup) {
    bool self_closing = false;
    // The caller sends markup starting with '/' to closing_tag, so at least one character is left
    // once this slash is removed.
    if (markup.back() == '/') {
      self_closing = true;
      markup.remove_suffix(1);
      markup.remove_suffix(detail::trailing_space_bytes(markup));
    }
    std::size_t i = 0;
    while (i < markup.size() && !ascii_space(markup[i])) ++i;
    const std::string_view name = markup.substr(0, i);
    attributes_.clear();
    seen_.clear();
    while (true) {
      while (i < markup.size() && ascii_space(markup[i])) ++i;
      if (i >= markup.size()) break;
      const std::size_t ns = i;
      while (i < markup.size() && !ascii_space(markup[i]) && markup[i] != '=') ++i;
      const std::string_view attr = markup.substr(ns, i - ns);
      const std::string a(attr);
      while (i < markup.size() && ascii_space(markup[i])) ++i;
      // Space around '=' is accepted, but a bare name such as "hidden" without a value is an
      // error.
      if (attr.empty() || i >= markup.size() || markup[i] != '=') return fail("attribute " + a + " is missing '='");
      ++i;
      std::size_t j = i;
      while (j < markup.size() && ascii_space(markup[j])) ++j;
      if (j >= markup.size()) return fail("attribute " + a + " has no value");
      i = j;
      const char quote = markup[i];
      if (quote != '"' && quote != '\'') return fail("attribute " + a + " must use quotes");
      const std::size_t close = markup.find(quote, i + 1);
      if (close == std::string_view::npos) return fail("attribute " + a + " is unterminated");
      const std::string_view value = markup.substr(i + 1, close - i - 1);
      i = close + 1;
      // Values are used as raw views of the text and nothing decodes entities, so an '&' is
      // refused in any attribute, including those the reader does not otherwise use.
      if (value.find('&') != std::string_view::npos) return fail("attribute " + a + " contains unsupported XML entities");
      if (repeated(attr)) return fail("attribute " + a + " is repeated");
      attributes_.push_back({attr, value});
    }
    if (stack_.empty()) return fail("missing SVG root context");
    const Element parent = stack_.back();
    // Without a transform of its own the element refers to its parent's matrix by index, so
    // nothing is copied or pushed.
    Element element{name, parent.transform, parent.imported, false};
    if (const auto t = attribute("transform")) {
      // A transform on any other element is an error rather than being ignored, even within a
      // subtree that is not imported.
      if (name != "g" && name != "svg" && name != "polygon") return std::unexpected(Error::unsupported_svg_transform());
      auto own = transform_list(*t);
      if (!own) return std::unexpected(std::move(own.error()));
      // Parent on the left: a point goes through the element's own transform first, then through
      // those of its ancestors.
      auto combined = multiply_transforms(transforms_[parent.transform], *own);
      if (!combined) return std::unexpected(std::move(combined.error()));
      transforms_.push_back(*combined);
      element.transform = transforms_.size() - 1;
      element.owns_transform = true;
    }
    // The flag passes down the stack, so a polygon at any depth below one of these elements is
    // left out. Its markup must still be well formed for the tag scan.
    element.imported = parent.imported && name != "defs" && name != "mask" && name != "symbol" && name != "clipPath";
    // Runs for svg elements until one of them has stored a view box; later ones are then passed
    // over.
    if (name == "svg" && !document_.svg_view_box) {
      if (auto r = root_attributes(); !r) return r;
    }
    // Must come after the transform block, which sets the matrix index that is passed on here.
    if (name == "polygon" && element.imported) {
      if (auto r = polygon(transforms_[element.transform]); !r) return r;
    }
    if (!self_closing) stack_.push_back(element);
    else if (element.owns_transform) transforms_.pop_back();
    return {};
  }

  // Names are compared bytewise; a tag with many attributes is checked through a set.
  bool repeated(std::string_view attr) {
    if (attributes_.size() < 16) {
      for (const auto& a : attributes_) {
        if (a.name == attr) return true;
      }
      if (attributes_.size() == 15) {
        for (const auto& a : attributes_) seen_.insert(a.name);
      }
      return false;
    }
    return !seen_.insert(attr).second;
  }

  std::optional<std::string_view> attribute(std::string_view name) const {
    for (const auto& a : attributes_) {
      if (a.name == name) return a.value;
    }
    return std::nullopt;
  }

  std::expected<AffineTransform, Error> transform_list(std::string_view value) {
    value = trim_unicode(value);
    AffineTransform t;
    std::size_t i = 0;
    const auto unsupported = [] { return std::unexpected(Error::unsupported_svg_transform()); };
    while (true) {
      while (i < value.size() && (ascii_space(value[i]) || value[i] == ',')) ++i;
      // The only successful exit. An empty list returns t as it started, the identity.
      if (i >= value.size()) return t;
      const std::size_t ns = i;
      while (i < value.size() && ascii_letter(value[i])) ++i;
      const std::string_view fn = value.substr(ns, i - ns);
      if (fn.empty()) return unsupported();
      while (i < value.size()) {
        const std::size_t s = unicode_space_at(value, i);
        if (s == 0) break;
        i += s;
      }
      if (i >= value.size() || value[i] != '(') return unsupported();
      const std::size_t close = value.find(')', i + 1);
      if (close == std::string_view::npos) return unsupported();
      std::array<std::int64_t, 6> args{};
      auto count = integer_list(value.substr(i + 1, close - i - 1), args);
      if (!count) return std::unexpected(std::move(count.error()));
      auto m = function_transform(fn, args, *count);
      if (!m) return std::unexpected(std::move(m.error()));
      // Each function is multiplied on the right, so the last one written acts on a point first.
      // "translate(10,0) scale(2)" gives a = 2 and e = 10, and takes x = 3 to 2*3 + 10 = 16.
      auto next = multiply_transforms(t, *m);
      if (!next) return std::unexpected(std::move(next.error()));
      t = *next;
      i = close + 1;
    }
  }

  static std::expected<AffineTransform, Error> function_transform(std::string_view fn,
                                                                  const std::array<std::int64_t, 6>& v,
                                                                  std::size_t n) {
    const auto unsupported = [] { return std::unexpected(Error::unsupported_svg_transform()); };
    if (fn == "translate") {
      if (n != 1 && n != 2) return unsupported();
      return AffineTransform{1, 0, 0, 1, v[0], n == 2 ? v[1] : 0};
    }
    if (fn == "scale") {
      if (n != 1 && n != 2) return unsupported();
      // A single factor scales both axes. Factors below 1 are refused next, which rules out
      // collapse to zero and mirroring.
      const std::int64_t sx = v[0], sy = n == 2 ? v[1] : v[0];
      if (sx < 1 || sy < 1) return unsupported();
      return AffineTransform{sx, 0, 0, sy, 0, 0};
    }
    if (fn == "rotate") {
      if (n != 1 && n != 3) return unsupported();
      // The centre is negated further down, and INT64_MIN has no positive counterpart in 64 bits.
      if (n == 3 && (v[1] == INT64_MIN || v[2] == INT64_MIN)) return fail("rotation center overflows");
      // The remainder keeps the sign of the angle, so -90 stays -90 and becomes 270 after the
      // correction, while 450 becomes 90. Only quarter turns have integer matrices, so other
      // angles are refused.
      std::int64_t angle = v[0] % 360;
      if (angle < 0) angle += 360;
      AffineTransform r;
      switch (angle) {
        case 0: r = {1, 0, 0, 1, 0, 0}; break;
        case 90: r = {0, 1, -1, 0, 0, 0}; break;
        case 180: r = {-1, 0, 0, -1, 0, 0}; break;
        case 270: r = {0, -1, 1, 0, 0, 0}; break;
        default: return unsupported();
      }
      if (n == 1) return r;
      // Moves the centre to the origin, turns, and moves back. For "rotate(90 10 10)" the point
      // (12,10) becomes (2,0), then (0,2), then (10,12).
      const AffineTransform to{1, 0, 0, 1, v[1], v[2]}, back{1, 0, 0, 1, -v[1], -v[2]};
      auto inner = multiply_transforms(r, back);
      if (!inner) return inner;
      return multiply_transforms(to, *inner);
    }
    if (fn == "matrix") {
      if (n != 6) return unsupported();
      // |a|, |b|, |c|, |d| < 2^63: each product fits in 128 bits, and so does their difference.
      const i128 det = i128{v[0]} * v[3] - i128{v[1]} * v[2];
      // Zero would flatten the shape and a negative value would mirror it. The other functions
      // also have positive determinants, so a combined transform keeps the direction in which a
      // contour runs.
      if (det <= 0) return unsupported();
      return AffineTransform{v[0], v[1], v[2], v[3], v[4], v[5]};
    }
    return unsupported();
  }

  std::expected<void, Error> root_attributes() {
    if (const auto vb = attribute("viewBox")) {
      std::array<std::int64_t, 4> v{};
      auto count = integer_list(*vb, v);
      if (!count) return std::unexpected(std::move(count.error()));
      if (*count != 4) return fail("viewBox must contain four integer values");
      if (v[2] <= 0 || v[3] <= 0) return fail("viewBox width and height must be positive");
      for (const auto x : v) {
        if (x < -kMaxViewBoxMagnitude || x > kMaxViewBoxMagnitude) {
          return fail("viewBox values must lie within -9007199254740991..9007199254740991");
        }
      }
      document_.svg_view_box =
          SvgViewBox{v[0], v[1], static_cast<std::uint64_t>(v[2]), static_cast<std::uint64_t>(v[3])};
    }
    // The outer optional tells whether the attribute is present, the inner one whether it names a
    // unit.
    std::optional<std::optional<std::string>> width, height;
    if (const auto w = attribute("width")) {
      auto u = parse_svg_measurement(*w);
      if (!u) return std::unexpected(std::move(u.error()));
      width = std::move(*u);
    }
    if (const auto h = attribute("height")) {
      auto u = parse_svg_measurement(*h);
      if (!u) return std::unexpected(std::move(u.error()));
      height = std::move(*u);
    }
    std::optional<std::string> unit;
    if (width && height) {
      // Only units are compared, not sizes. A width of "100" against a height of "50mm" fails,
      // because no unit differs from "mm"; "100mm" and "50mm" agree.
      if (*width != *height) return fail("SVG width and height use different units");
      unit = *width;
    } else if (width) {
      unit = *width;
    } else if (height) {
      unit = *height;
    }
    document_.source_unit = std::move(unit);
    return {};
  }

  std::expected<void, Error> polygon(const AffineTransform& t) {
    if (auto e = detail::polygon_slot(document_.polygons.size(), limits_)) return std::unexpected(std::move(*e));
    const auto points = attribute("points");
    if (!points) return fail("polygon points are missing");
    std::string id;
    if (const auto given = attribute("id")) id = std::string(*given);
    else id = "svg-polygon-" + std::to_string(document_.polygons.size() + 1);

    std::size_t tokens = 0;
    // A first pass only counts, so that an odd or too long list is refused before memory is
    // reserved, and the reservation is then exact.
    for (std::size_t pos = 0; !next_token(*points, pos, true).empty();) ++tokens;
    if (tokens < 6 || tokens % 2 != 0) return fail("polygon points must contain at least three X/Y pairs");
    if (tokens / 2 > limits_.max_vertices_per_polygon) {
      return std::unexpected(Error::complexity_limit("polygon exceeds " + std::to_string(limits_.max_vertices_per_polygon) +
                                                     " vertices"));
    }
    IntegerPolygon polygon{std::move(id), {}};
    polygon.points.reserve(tokens / 2);
    for (std::size_t pos = 0;;) {
      const auto xs = next_token(*points, pos, true);
      if (xs.empty()) break;
      // The count is known to be even, so an x token is always followed by a y token.
      const auto ys = next_token(*points, pos, true);
      auto x = parse_integer_coordinate(xs);
      if (!x) return std::unexpected(std::move(x.error()));
      auto y = parse_integer_coordinate(ys);
      if (!y) return std::unexpected(std::move(y.error()));
      polygon.points.push_back({*x, *y});
    }
    // With the identity the parsed points already are the result. Repeated vertices, zero area and
    // crossing edges are not tested here; validate_integer_polygon tests for those.
    const bool identity = t == AffineTransform{};
    if (!identity) {
      for (auto& p : polygon.points) {
        i128 x = 0, y = 0;
        if (!apply(t, p, x, y)) return fail("integer transform overflow");
        // The error names the coordinate as written in the file, not the transformed one. The
        // point is overwritten only after both axes pass, so p.y still holds its original value in
        // the next check.
        if (x < INT64_MIN || x > INT64_MAX) return std::unexpected(Error::invalid_integer_coordinate(std::to_string(p.x)));
        if (y < INT64_MIN || y > INT64_MAX) return std::unexpected(Error::invalid_integer_coordinate(std::to_string(p.y)));
        p = {static_cast<std::int64_t>(x), static_cast<std::int64_t>(y)};
      }
    }
    if (auto e = detail::add_total_vertices(total_vertices_, polygon.points.size(), limits_)) {
      return std::unexpected(std::move(*e));
    }
    // The id has to be copied before the polygon is moved away on the next step. Both lists grow
    // together, so the same index refers to the same polygon.
    document_.source_identifiers.push_back(polygon.id);
    document_.polygons.push_back(std::move(polygon));
    return {};
  }

  // Computes x = a*px + c*py + e and y = b*px + d*py + f, stopping at the first overflow. After a
  // false return x and y may be partly computed and must not be used.
  static bool apply(const AffineTransform& t, Point p, i128& x, i128& y) {
    using detail::checked_add128;
    using detail::checked_mul128;
    i128 ax = 0, cy = 0, bx = 0, dy = 0;
    return checked_mul128(t.a, p.x, ax) && checked_mul128(t.c, p.y, cy) && checked_add128(ax, cy, x) &&
           checked_add128(x, t.e, x) && checked_mul128(t.b, p.x, bx) && checked_mul128(t.d, p.y, dy) &&
           checked_add128(bx, dy, y) && checked_add128(y, t.f, y);
  }

  std::string_view text_;
  const ImportLimits& limits_;
  std::vector<Element> stack_;
  // The transforms of the open elements that carry one (index 0 is the identity); an element
  // without a transform shares its parent's entry.
  std::vector<AffineTransform> transforms_;
  // Holds the attributes of the current tag only and is cleared for the next one, which reuses its
  // memory.
  std::vector<Attribute> attributes_;
  std::unordered_set<std::string_view> seen_;
  ParsedShapeDocument document_;
  std::uint64_t total_vertices_ = 0;
};

}  // namespace

std::expected<AffineTransform, GeometryImportError> multiply_transforms(const AffineTransform& l,
                                                                        const AffineTransform& r) {
  using detail::checked_add128;
  using detail::checked_mul128;
  // The product l * r, which applies r first and then l. Overflow in any entry fails the whole
  // product.
  AffineTransform out;
  auto sum2 = [](i128 p, i128 q, i128 s, i128 t, i128& o) {
    i128 u = 0, v = 0;
    return checked_mul128(p, q, u) && checked_mul128(s, t, v) && checked_add128(u, v, o);
  };
  const bool ok = sum2(l.a, r.a, l.c, r.b, out.a) && sum2(l.b, r.a, l.d, r.b, out.b) &&
                  sum2(l.a, r.c, l.c, r.d, out.c) && sum2(l.b, r.c, l.d, r.d, out.d) &&
                  sum2(l.a, r.e, l.c, r.f, out.e) && checked_add128(out.e, l.e, out.e) &&
                  sum2(l.b, r.e, l.d, r.f, out.f) && checked_add128(out.f, l.f, out.f);
  if (!ok) return std::unexpected(GeometryImportError::invalid_svg("integer transform overflow"));
  return out;
}

std::expected<std::optional<std::string>, GeometryImportError> parse_svg_measurement(std::string_view value) {
  value = trim_unicode(value);
  std::size_t i = 0;
  while (i < value.size() && ((value[i] >= '0' && value[i] <= '9') || value[i] == '+' || value[i] == '-' || value[i] == '.')) ++i;
  const std::string_view number = value.substr(0, i);
  bool digit = false;
  std::size_t dots = 0;
  for (char c : number) {
    digit = digit || (c >= '0' && c <= '9');
    dots += c == '.';
  }
  if (number.empty() || !digit || number.front() == '-' || dots > 1) {
    return std::unexpected(GeometryImportError::invalid_svg("invalid SVG measurement " + std::string(value)));
  }
  const std::string_view unit = value.substr(i);
  // A plain number is a success with no unit, which differs from the error results around it.
  if (unit.empty()) return std::optional<std::string>{};
  static constexpr std::string_view kUnits[] = {"mm", "cm", "m", "in", "ft", "pt", "pc", "px"};
  // The unit must match exactly, including case. "100%", "10 mm" with its inner space and "1e3",
  // whose unit would read "e3", are all refused.
  for (const auto u : kUnits) {
    if (u == unit) return std::optional<std::string>{std::string(unit)};
  }
  return std::unexpected(GeometryImportError::invalid_svg("unsupported SVG unit " + std::string(unit)));
}

std::expected<ParsedShapeDocument, GeometryImportError> read_svg_polygons(std::string_view content,
                                                                          const ImportLimits& limits) {
  if (auto e = detail::reader_preconditions(content, limits)) return std::unexpected(std::move(*e));
  return SvgReader(content, limits).run();
}

}  // namespace nesting_geometry
