/*
 * Turns CSV text into rows of strings in two passes. The text is first cut into line views, then
 * each non-blank line starts a record that is read field by field. A quoted field still open at
 * the end of its line pulls in the next one, so a single record can advance the line index several
 * times. The first fault ends the parse and drops the records already read.
 */
#include "checker/csv.h"

namespace checker {

namespace {

// Lines and columns count from 1, columns in bytes. The record's first line is named only when the
// fault lies on a later one.
std::string CsvError(int startLine, int line, int column, const char* what) {
  std::string pos = "line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + what;
  if (startLine != line) return "record on line " + std::to_string(startLine) + "; parse error on " + pos;
  return "parse error on " + pos;
}

}  // namespace

Result<std::vector<std::vector<std::string>>> ParseCsv(std::string_view text) {
  // Split into lines, each without its line break ("\r\n" counts as one break).
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // Text ending in a line break leaves nothing here, so no empty last line is added.
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
  }
  std::vector<std::vector<std::string>> records;
  size_t expected = 0;
  for (size_t li = 0; li < lines.size(); ++li) {
    if (lines[li].empty()) continue;  // blank lines are skipped
    int startLine = static_cast<int>(li) + 1;
    std::vector<std::string> record;
    std::string_view line = lines[li];
    size_t pos = 0;  // position in the current line
    for (;;) {
      std::string field;
      // After a trailing comma pos equals line.size(), and this branch then adds an empty field:
      // "a," gives two fields.
      if (pos >= line.size() || line[pos] != '"') {
        size_t comma = line.find(',', pos);
        std::string_view raw = line.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos);
        if (size_t q = raw.find('"'); q != std::string_view::npos)
          return Fail(CsvError(startLine, static_cast<int>(li) + 1, static_cast<int>(pos + q + 1),
                               "bare \" in non-quoted-field"));
        record.emplace_back(raw);
        if (comma == std::string_view::npos) break;
        pos = comma + 1;
        continue;
      }
      // A quoted field: may hold commas, doubled quotes and line breaks.
      ++pos;
      bool fieldDone = false, recordDone = false;
      while (!fieldDone) {
        size_t q = line.find('"', pos);
        if (q != std::string_view::npos) {
          field.append(line.substr(pos, q - pos));
          pos = q + 1;
          // A doubled quote has to be tested before the field can end. In "a""b" the second quote
          // is followed by a third, so one quote is kept and the field becomes a"b.
          if (pos < line.size() && line[pos] == '"') {
            field += '"';
            ++pos;
          } else if (pos < line.size() && line[pos] == ',') {
            ++pos;
            fieldDone = true;
          } else if (pos >= line.size()) {
            fieldDone = recordDone = true;
          } else {
            return Fail(CsvError(startLine, static_cast<int>(li) + 1, static_cast<int>(pos + 1),
                                 "extraneous or missing \" in quoted-field"));
          }
        } else if (li + 1 < lines.size()) {
          field.append(line.substr(pos));
          // The break comes back as a bare \n even where the text had \r\n. Blank lines inside
          // quotes are kept, because only the start of a record skips them.
          field += '\n';
          line = lines[++li];
          pos = 0;
        } else {
          return Fail(CsvError(startLine, static_cast<int>(li) + 1, static_cast<int>(line.size() + 1),
                               "extraneous or missing \" in quoted-field"));
        }
      }
      record.push_back(std::move(field));
      if (recordDone) break;
    }
    // The first record sets the width that later ones must match.
    if (records.empty()) expected = record.size();
    else if (record.size() != expected)
      return Fail("record on line " + std::to_string(startLine) + ": wrong number of fields");
    records.push_back(std::move(record));
  }
  return records;
}

}  // namespace checker
