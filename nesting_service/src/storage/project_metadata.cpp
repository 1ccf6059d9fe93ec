// Project metadata rows and the project pages of the project manager.
#include "nesting_service/storage/project_metadata.hpp"

#include "platform/saturating.hpp"
#include "row_access.hpp"

namespace nesting_service::storage {

namespace {

// Decodes one UTF-8 scalar value at `i`; none for a malformed sequence.
std::optional<char32_t> decode_utf8(std::string_view s, std::size_t& i) {
  // The caller must ensure i < s.size(). On failure i stays where it was, so a caller that wants
  // to go on must advance it itself.
  auto b0 = static_cast<unsigned char>(s[i]);
  // The high bits of the lead byte give the length: 0xC3 >> 5 is 6, so two bytes. A continuation
  // byte (0x80 to 0xBF) in lead position matches no case and gives 0.
  int len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xe ? 3 : (b0 >> 3) == 0x1e ? 4 : 0;
  if (len == 0 || i + static_cast<std::size_t>(len) > s.size()) return std::nullopt;
  char32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1f) : len == 3 ? (b0 & 0x0f) : (b0 & 0x07);
  for (int k = 1; k < len; ++k) {
    auto b = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
    if ((b & 0xc0) != 0x80) return std::nullopt;
    // Each continuation byte adds six bits: C3 A9 starts as 0x03, then (0x03 << 6) | 0x29 gives
    // 0xE9.
    cp = (cp << 6) | (b & 0x3f);
  }
  // Smallest value allowed for each length, indexed by len. It refuses overlong forms: C0 80
  // decodes to 0, which is below 0x80. The next line also refuses surrogates and values past
  // 0x10FFFF.
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return std::nullopt;
  i += static_cast<std::size_t>(len);
  return cp;
}

// Unicode White_Space.
constexpr bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

constexpr bool is_control(char32_t c) { return c <= 0x1f || (c >= 0x7f && c <= 0x9f); }

ServiceError storage_failure(StorageError e) { return ServiceError::from_storage(std::move(e)); }

}  // namespace

std::string name_from_id(std::string_view id) {
  std::string kept;
  for (std::size_t i = 0; i < id.size();) {
    const std::size_t begin = i;
    auto cp = decode_utf8(id, i);
    if (!cp) {
      ++i;  // a byte that is no UTF-8 is left out, as control characters are
      continue;
    }
    if (!is_control(*cp)) kept.append(id.substr(begin, i - begin));
  }
  // Trim, then keep the first 120 scalar values and trim what the cut left at the end.
  for (;;) {
    // At most two rounds run. An id of 130 letters is refused as too long, cut after 120, and
    // accepted on the second round.
    auto name = normalized_project_name(kept);
    if (name) return *name;
    std::size_t i = 0, count = 0, cut = kept.size();
    // kept holds only whole, valid sequences, so each decode here moves i forward and the cut
    // never splits a character.
    while (i < kept.size()) {
      if (count == 120) {
        cut = i;
        break;
      }
      (void)decode_utf8(kept, i);
      ++count;
    }
    // No cut means 120 scalars or fewer. Malformed bytes and control characters are already gone,
    // so the refusal can only mean that nothing but white space, or nothing at all, is left.
    if (cut == kept.size()) return {};  // nothing printable: no name, which shows as the id
    kept.resize(cut);
  }
}

// Returns the trimmed name, or none if it is malformed UTF-8, blank, too long or holds a control
// character. Unlike name_from_id it repairs nothing beyond the outer white space.
std::optional<std::string> normalized_project_name(std::string_view name) {
  // Keeps the byte range of each scalar, so that trimming can work on scalars and the result can
  // still be cut from the original bytes.
  struct Scalar {
    char32_t cp;
    std::size_t begin, end;
  };
  std::vector<Scalar> scalars;
  for (std::size_t i = 0; i < name.size();) {
    std::size_t begin = i;
    auto cp = decode_utf8(name, i);
    if (!cp) return std::nullopt;
    scalars.push_back({*cp, begin, i});
  }
  std::size_t first = 0, last = scalars.size();
  while (first < last && is_white_space(scalars[first].cp)) ++first;
  while (last > first && is_white_space(scalars[last - 1].cp)) --last;
  // The limit counts scalars, not bytes: 120 two-byte letters pass with 240 bytes.
  if (first == last || last - first > 120) return std::nullopt;
  // Runs after the trim, so a tab at either end is dropped as white space while a tab between two
  // words refuses the name.
  for (std::size_t k = first; k < last; ++k) {
    if (is_control(scalars[k].cp)) return std::nullopt;
  }
  return std::string(name.substr(scalars[first].begin, scalars[last - 1].end - scalars[first].begin));
}

// Never fails: a project without the expected array counts as zero, so an odd document can still
// be listed.
PieceCounts count_project_pieces(ProjectFamily family, const platform::JsonValue& project) {
  PieceCounts counts;
  if (!project.is_object()) return counts;
  auto it = project.find(family == ProjectFamily::boxes ? "items" : "parts");
  if (it == project.end() || !it->is_array()) return counts;
  // Counts every element, even those the loop skips. Quantities 3, 2 and "x" give three types but
  // five parts.
  counts.type_count = it->size();
  for (const auto& element : *it) {
    if (!element.is_object()) continue;
    auto q = element.find("quantity");
    // A negative, fractional or textual quantity adds nothing to the sum.
    if (q != element.end() && q->is_number_unsigned()) {
      // Saturates: a sum past 64 bits would otherwise show a small, wrong count.
      counts.part_count = platform::sat_add(counts.part_count, q->get<std::uint64_t>());
    }
  }
  return counts;
}

namespace {

// The caller must hold the database lock for as long as this runs on its connection.
ServiceResult<ProjectLibraryEntry> load_metadata_locked(Connection& c, ProjectFamily family,
                                                        const std::string& project_id) {
  const FamilyTables t = family_tables(family);
  // The left join keeps projects that have no metadata row; they show their id as the name and
  // count as not archived.
  auto st = c.prepare("SELECT p.id,COALESCE(NULLIF(m.name,''),p.id),p.updated_at_ms,COALESCE(m.archived,0) FROM " +
                      t.project_table +
                      " p LEFT JOIN project_metadata m ON m.family=?1 AND m.project_id=p.id WHERE p.id=?2");
  if (!st) return std::unexpected(storage_failure(st.error()));
  if (auto b = st->bind(t.family_text, project_id); !b) return std::unexpected(storage_failure(b.error()));
  auto row = st->step();
  if (!row) return std::unexpected(storage_failure(row.error()));
  if (!*row) return std::unexpected(ServiceError::project_not_found(project_id));
  auto cells = st->row<std::string, std::string, std::int64_t, std::int64_t>();
  if (!cells) return std::unexpected(storage_failure(cells.error()));
  auto& [id, name, updated, archived] = *cells;
  // The part and type counts stay zero here, since this select does not read the project's JSON.
  ProjectLibraryEntry e{std::move(id), std::move(name), updated, 0, 0, archived != 0};
  return e;
}

}  // namespace

ServiceResult<ProjectLibraryEntry> load_project_metadata(const DatabaseHandle& db, ProjectFamily family,
                                                         const std::string& project_id) {
  auto locked = db.lock();
  if (!locked) return std::unexpected(storage_failure(locked.error()));
  return load_metadata_locked(locked->connection(), family, project_id);
}

ServiceResult<ProjectLibraryEntry> update_project_metadata_row(const DatabaseHandle& db, ProjectFamily family,
                                                               const std::string& project_id,
                                                               const ProjectMetadataChange& change) {
  // Takes and releases the lock on its own, before the block below takes it again.
  auto current = load_project_metadata(db, family, project_id);
  if (!current) return current;
  // With no name asked for, this is the current name, which is the project id when none is stored.
  const std::string& asked = change.name ? *change.name : current->name;
  auto name = normalized_project_name(asked);
  // A project's id stands in for its name (given as the name, or as the fallback of none); an id
  // the name rules refuse gives the name those rules allow of it, so a long id never blocks its
  // project's save, start or archive. Every family takes this one rule.
  if (!name && asked == project_id) name = name_from_id(project_id);
  if (!name) return std::unexpected(ServiceError::invalid_project({std::string(kProjectNameRule)}));
  {
    auto locked = db.lock();
    if (!locked) return std::unexpected(storage_failure(locked.error()));
    Connection& c = locked->connection();
    const FamilyTables t = family_tables(family);
    // The lock was free since the first read, so the project may have been deleted meanwhile;
    // without this check a metadata row could be written for a project that is gone.
    auto exists = detail::project_row_exists(c, family, project_id);
    if (!exists) return std::unexpected(storage_failure(exists.error()));
    if (!*exists) return std::unexpected(ServiceError::project_not_found(project_id));
    bool archived = change.archived.value_or(current->archived);
    // Both columns are written each time, so archiving a project that had no metadata also stores
    // a name for it.
    auto up = c.execute(
        "INSERT INTO project_metadata(family,project_id,name,archived) VALUES(?1,?2,?3,?4) "
        "ON CONFLICT(family,project_id) DO UPDATE SET name=excluded.name,archived=excluded.archived",
        t.family_text, project_id, *name, archived);
    if (!up) return std::unexpected(storage_failure(up.error()));
  }
  // Loads again after the block has released the lock, so the caller gets the row as stored.
  return load_project_metadata(db, family, project_id);
}

ServiceResult<ProjectLibraryPage> load_project_page(const DatabaseHandle& db, ProjectFamily family,
                                                    const ProjectQuery& query) {
  const FamilyTables t = family_tables(family);
  // Shared by the count and the page select so that total describes the same rows. The search text
  // is matched without case against id and name joined by a space: "SHELF" finds id p-7 named
  // Shelf.
  const Sql filter = SqlLiteral("FROM ") + t.project_table +
                     " p LEFT JOIN project_metadata m ON m.family=?1 AND m.project_id=p.id\n"
                     "            WHERE COALESCE(m.archived,0)=?2 AND "
                     "instr(lower(p.id || ' ' || COALESCE(m.name,'')),lower(?3))>0";
  // Any sort other than "name" means newest first. The request only picks between two literals and
  // never enters the SQL, and the id breaks ties so that rows keep one order across pages.
  const SqlLiteral order = query.sort == "name" ? SqlLiteral("lower(COALESCE(NULLIF(m.name,''),p.id)),p.id")
                                          : SqlLiteral("p.updated_at_ms DESC,p.id");
  const PageBounds bounds = page_bounds(query.limit, query.offset);

  // One lock covers both selects, so no other user of this handle's lock can change the rows
  // between count and page.
  auto locked = db.lock();
  if (!locked) return std::unexpected(storage_failure(locked.error()));
  Connection& c = locked->connection();
  ProjectLibraryPage page;
  {
    auto st = c.prepare(Sql("SELECT COUNT(*) ") + filter);
    if (!st) return std::unexpected(storage_failure(st.error()));
    if (auto b = st->bind(t.family_text, query.archived, query.search); !b) return std::unexpected(storage_failure(b.error()));
    auto row = st->step();
    if (!row) return std::unexpected(storage_failure(row.error()));
    // COUNT(*) without grouping yields one row even when nothing matches, so the value is read
    // directly.
    auto total = st->int64(0);
    if (!total) return std::unexpected(storage_failure(total.error()));
    page.total = *total;
  }
  Sql rows_sql("SELECT p.id,COALESCE(NULLIF(m.name,''),p.id),p.updated_at_ms,p.project_json,COALESCE(m.archived,0) ");
  rows_sql += filter;  // built from literals only
  auto st = c.prepare(rows_sql + " ORDER BY " + order + " LIMIT ?4 OFFSET ?5");
  if (!st) return std::unexpected(storage_failure(st.error()));
  if (auto b = st->bind(t.family_text, query.archived, query.search, bounds.limit, bounds.offset); !b) {
    return std::unexpected(storage_failure(b.error()));
  }
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(storage_failure(row.error()));
    if (!*row) break;
    auto cells = st->row<std::string, std::string, std::int64_t, std::string, std::int64_t>();
    if (!cells) return std::unexpected(storage_failure(cells.error()));
    auto& [id, name, updated, json, arch] = *cells;
    auto value = platform::parse_json_value(json);
    // One project whose text does not parse fails the whole page rather than being left out.
    if (!value) return std::unexpected(storage_failure(detail::json_failure(value.error())));
    PieceCounts counts = count_project_pieces(family, *value);
    page.items.push_back(
        {std::move(id), std::move(name), updated, counts.part_count, counts.type_count, arch != 0});
  }
  return page;
}

}  // namespace nesting_service::storage
