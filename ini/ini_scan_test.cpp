// Tests of the INI line scanner: what a piece is, and where the pieces cut.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ini/ini_scan.h"
#include "ini/test_files.h"

namespace {

const char *kind_name(ini_line_kind kind) {
  switch (kind) {
    case ini_line_kind::header: return "header";
    case ini_line_kind::broken_header: return "broken";
    case ini_line_kind::comment: return "comment";
    case ini_line_kind::entry: return "entry";
    case ini_line_kind::other: return "other";
  }
  return "?";
}

// A line as "kind name=value" (value of entries only), to compare whole.
std::string scanned(const std::string &text) {
  ini_line line = ini_classify(text.c_str());
  std::string result = std::string(kind_name(line.kind)) + " " + std::string(line.name);
  if (line.kind == ini_line_kind::entry) result += "=" + std::string(ini_entry_value(line));
  return result;
}

TEST(IniScan, ClassifiesLinesAndTakesTheirNamesAndValues) {
  struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {"[Power]\n", "header Power"},
      {"  \t[ Remote ] trailing\r\n", "header  Remote "},
      {"[]\n", "header "},
      {"[abc\n", "broken "},
      {"; [a]\n", "comment "},
      {"  # k = v\n", "comment "},
      {"key = value ; note\r\n", "entry key=value ; note"},
      {"shell: echo a=b\n", "entry shell: echo a=b"},
      {"k: v\n", "entry k=v"},
      {"=v\n", "entry =v"},
      {"k = \"  quoted  \"\n", "entry k=  quoted  "},
      {"k = \"\n", "entry k="},
      {"k = \"open\n", "entry k=\"open"},
      {"k =\n", "entry k="},
      {"just text\n", "other "},
      {"\n", "other "},
      // Bytes 0x80-0xFF are text: they are kept at either end of names and values.
      {"\xa0[x]\n", "other "},
      {"k\xe4 = \xc3\xa9\xc3\xa9\n", "entry k\xe4=\xc3\xa9\xc3\xa9"},
      {"k = v\xe9\n", "entry k=v\xe9"},
      // A byte-order mark at the start of a piece is passed over.
      {"\xef\xbb\xbf[first]\n", "header first"},
      // A piece is read up to its first zero byte.
      {std::string("k = ab\0cd\n", 10), "entry k=ab"},
      {std::string("[a\0]\n", 5), "broken "},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(scanned(c.text), c.expected);
  }
  EXPECT_TRUE(ini_names_equal("Sequence", "sEQUENCE"));
  EXPECT_FALSE(ini_names_equal("code", "code "));
  EXPECT_FALSE(ini_names_equal("\xc3\x84", "\xc3\xa4")) << "only ASCII letters fold";
}

struct piece_seen {
  std::string text;
  bool line_start, continued;
  unsigned long line_number;
  bool operator==(const piece_seen &other) const {
    return text == other.text && line_start == other.line_start && continued == other.continued &&
           line_number == other.line_number;
  }
};

void PrintTo(const piece_seen &p, std::ostream *out) {
  *out << testing::PrintToString(p.text) << (p.line_start ? " start" : "") << (p.continued ? " continued" : "")
       << " line " << p.line_number;
}

std::vector<piece_seen> pieces_of(const std::string &content, bool look_ahead) {
  std::string path = ini_test::scratch_path("scan.ini");
  EXPECT_TRUE(ini_test::write_file(path, content));
  FILE *file = fopen(path.c_str(), "r");
  EXPECT_NE(file, nullptr);
  std::vector<piece_seen> seen;
  ini_piece_reader reader(file);
  ini_piece piece;
  while (look_ahead ? reader.next_looking_ahead(piece) : reader.next(piece)) {
    seen.push_back({std::string(piece.text, piece.length), piece.line_start, piece.continued, piece.line_number});
  }
  fclose(file);
  return seen;
}

TEST(IniScan, CutsLinesIntoPiecesOf511Bytes) {
  const std::string long_line = "shell = " + std::string(600, 'x');  // 608 bytes before its newline
  const std::string first = long_line.substr(0, 511), rest = long_line.substr(511) + "\n";
  EXPECT_EQ(pieces_of("[a]\n" + long_line + "\nk=1", true),
            (std::vector<piece_seen>{{"[a]\n", true, false, 1},
                                     {first, true, true, 2},
                                     {rest, false, false, 2},
                                     {"k=1", true, false, 3}}));
  // Without the look-ahead nothing beyond a piece is read: continued stays
  // false, and where a line starts is known all the same.
  EXPECT_EQ(pieces_of("[a]\n" + long_line + "\nk=1", false),
            (std::vector<piece_seen>{{"[a]\n", true, false, 1},
                                     {first, true, false, 2},
                                     {rest, false, false, 2},
                                     {"k=1", true, false, 3}}));
  // 510 bytes and the newline are one piece; 511 and the newline are two.
  const std::string x510(510, 'x'), x511(511, 'x');
  EXPECT_EQ(pieces_of(x510 + "\n", true), (std::vector<piece_seen>{{x510 + "\n", true, false, 1}}));
  EXPECT_EQ(pieces_of(x511 + "\n", true),
            (std::vector<piece_seen>{{x511, true, true, 1}, {"\n", false, false, 1}}));
  // A line of exactly 511 bytes at the end of the file has no continuation.
  EXPECT_EQ(pieces_of(x511, true), (std::vector<piece_seen>{{x511, true, false, 1}}));
  // Zero bytes count like any byte where the pieces cut.
  const std::string zeros(600, '\0');
  EXPECT_EQ(pieces_of(zeros + "\n", false),
            (std::vector<piece_seen>{{zeros.substr(0, 511), true, false, 1}, {zeros.substr(511) + "\n", false, false, 1}}));
  EXPECT_TRUE(pieces_of("", true).empty());
}

}  // namespace
