// The diagnostics stream: console echo, line elements of the XML file, level
// filter, escaping, file names and the silence of processes other than 0.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "modelbase/diagstream.h"
#include "support/diag_xml.h"
#include "support/test_support.h"

namespace test_diagstream {

namespace {

// Each expected console text gets this once per end marker, so a bare marker after a closed entry
// adds a second one and an entry left open adds none.
const std::string NEXT = "\n(mpi-rank  0) ";  // console end of an entry on process 0

// One table row: write feeds a fresh stream opened with filter_level, and the console echo and the
// file's line elements are both compared; the same rows drive the direct test and the
// packed-pieces test below.
struct entry_case {
  const char* name;
  int filter_level;
  std::function<void(DiagStream&)> write;
  std::string console;
  std::vector<std::string> elements;  // line elements between start and finish line
};

// Expected texts are written out by hand from the stream's rules: console
// without level word and marker, file escaped, one element per entry.
const std::vector<entry_case>& entry_cases() {
  // Built on the first call and shared by both tests, so every case must come out alike whether it
  // is written on process 0 directly or replayed there from another process.
  static const std::vector<entry_case> cases = {
      {"filter 2 drops info, keeps warning",
       2,
       [](DiagStream& d) {
         // INFO is level 3 and WARNING level 2, so filter 2 keeps only the warning in the file,
         // while the console still echoes both without their level words.
         d << "INFO: done"
           << "[end-entry]"
           << "WARNING: low"
           << "[end-entry]";
       },
       "done" + NEXT + "low" + NEXT,
       {diag_line(2, "low")}},
      {"entry opened by a number has level 4",
       4,
       [](DiagStream& d) { d << 42 << " cells[end-entry]"; },
       "42 cells" + NEXT,
       {diag_line(4, "42 cells")}},
      {"filter 3 drops the level-4 entry of a number",
       3,
       [](DiagStream& d) { d << 42 << " cells[end-entry]"; },
       "42 cells" + NEXT,
       {}},
      {"escaping of markup, newline and dash runs",
       4,
       [](DiagStream& d) { d << "ERROR: a & b, x<y>z 'q' \"w\"\nnext ----- end[end-entry]"; },
       "a & b, x<y>z 'q' \"w\"\nnext ----- end" + NEXT,
       {diag_line(1, "a &amp; b, x&lt;y&gt;z &apos;q&apos; &quot;w&quot;;next -- end")}},
      {"escaping runs ampersand first",
       4,
       [](DiagStream& d) { d << "INFO: &lt;[end-entry]"; },
       "&lt;" + NEXT,
       {diag_line(3, "&amp;lt;")}},
      {"bare marker after an ended entry is an empty level-4 element",
       4,
       [](DiagStream& d) {
         // The second marker finds no open entry, yet it still gives an element of level 4 with an
         // empty description and a second console end.
         d << "INFO: a[end-entry]"
           << "[end-entry]";
       },
       "a" + NEXT + NEXT,
       {diag_line(3, "a"), diag_line(4, "")}},
      {"skip entries stay on the console",
       4,
       [](DiagStream& d) {
         d << "SKIP: choose 0-3: "
           << "[end-entry]";
       },
       "choose 0-3: " + NEXT,
       {}},
      {"skip word inside an open entry closes its element",
       4,
       [](DiagStream& d) {
         // The SKIP word closes the INFO element holding "a"; its own text joins the same console
         // line, giving "aprompt".
         d << "INFO: a"
           << "SKIP: prompt"
           << "[end-entry]";
       },
       "aprompt" + NEXT,
       {diag_line(3, "a")}},
      {"second level word opens a second element, one console line",
       4,
       [](DiagStream& d) {
         // FATAL is level 0 and WARNING level 2; each level word starts its own element, but the
         // console shows the single line "xy".
         d << "FATAL: x"
           << "WARNING: y"
           << "[end-entry]";
       },
       "xy" + NEXT,
       {diag_line(0, "x"), diag_line(2, "y")}},
      {"entry left open is closed by the stream's end",
       4,
       [](DiagStream& d) { d << "INFO: open"; },
       "open",
       {diag_line(3, "open")}},
      {"width pads the next insertion only",
       4,
       [](DiagStream& d) {
         d << "INFO: n=";
         // Width 5 pads only the next insertion: 42 becomes "   42", while the later "|" and 7 are
         // written as they are.
         d.set_width(5);
         d << 42 << "|" << 7 << "[end-entry]";
       },
       "n=   42|7" + NEXT,
       {diag_line(3, "n=   42|7")}},
      {"width opening an entry pads the text, not the element head",
       4,
       [](DiagStream& d) {
         // Set before any text, so the padding lands inside the element; with no level word at its
         // start, the entry takes level 4.
         d.set_width(4);
         d << "ab[end-entry]";
       },
       "  ab" + NEXT,
       {diag_line(4, "  ab")}},
      // 1/3 in six significant digits; 0.1f as the double 0.100000001 in six.
      {"number renderings",
       4,
       [](DiagStream& d) {
         // 1/3 shows six significant digits and 2.5e-7 shows as 2.5e-07, while the largest
         // unsigned 64-bit value keeps all 20 of its digits.
         d << "DEBUG: " << 1.0 / 3.0 << " " << 0.1f << " " << int64_t{-5} << " "
           << uint64_t{18446744073709551615ULL} << " " << 2.5e-7 << "[end-entry]";
       },
       "0.333333 0.1 -5 18446744073709551615 2.5e-07" + NEXT,
       {diag_line(4, "0.333333 0.1 -5 18446744073709551615 2.5e-07")}},
      {"characters are themselves unless they would break the file",
       4,
       [](DiagStream& d) {
         // A single '-' is not a run and stays; '<', '"' and '&' are escaped in the file, and the
         // byte 0x01 becomes '?' there while the console keeps it raw.
         d << "INFO: " << 'a' << '-' << '<' << '"' << '&' << '\x01' << "[end-entry]";
       },
       std::string("a-<\"&\x01") + NEXT,
       {diag_line(3, "a-&lt;&quot;&amp;?")}},
      {"control bytes and broken UTF-8 become '?', valid UTF-8 and tab stay",
       4,
       [](DiagStream& d) {
         d << "WARNING: bell\x07 tab\t \xff ok \xc3\xa9 \xef\xbf\xbe![end-entry]";
       },
       "bell\x07 tab\t \xff ok \xc3\xa9 \xef\xbf\xbe!" + NEXT,
       {diag_line(2,
                  "bell? tab\t ? ok \xc3\xa9 ?"
                  "?"
                  "?!")}},
      {"a name holding the marker does not end the entry",
       4,
       [](DiagStream& d) { d << "INFO: name " << std::string("a[end-entry]b") << "[end-entry]"; },
       "name a[end-entry]b" + NEXT,
       {diag_line(3, "name a[end-entry]b")}},
      {"the level word of a string object sets the level, the console keeps it",
       4,
       [](DiagStream& d) { d << std::string("ERROR: s") << "[end-entry]"; },
       "ERROR: s" + NEXT,
       {diag_line(1, "s")}},
      {"fatal_fail writes one fatal entry",
       4,
       [](DiagStream& d) {
         try {
           // fail_fatal throws its code as an int, which this case swallows; its pieces are joined
           // in order with no separator, so 3 runs straight into "not found!".
           fail_fatal(d, 17, "error in control file, ", std::string("key"), "; ", 3, "not found!");
         } catch (int) {
         }
       },
       "error in control file, key; 3not found!" + NEXT,
       {diag_line(0, "error in control file, key; 3not found!")}},
  };
  return cases;
}

TEST(DiagStream, EntriesOnConsoleAndInFile) {
  for (const entry_case& c : entry_cases()) {
    SCOPED_TRACE(c.name);
    captured_diag cap(c.filter_level);
    c.write(*cap.diag);
    const std::string console = cap.console();
    std::string why;
    const std::vector<std::string> lines = diag_xml_lines(cap.xml(), &why);
    // ASSERT stops the test here, so the slice below never runs on an empty list.
    ASSERT_FALSE(lines.empty()) << why;
    EXPECT_EQ(console, c.console);
    // The first and last lines are the start and finish lines; the line elements lie between them.
    const std::vector<std::string> elements(lines.begin() + 1, lines.end() - 1);
    EXPECT_EQ(elements, c.elements);
  }
}

// What a thread keeps back on one process, packed, reaches the stream of
// another (a failing cell's entries on their way to process 0) and is
// written there as that process would have written it itself: the same
// expected texts as above, nothing on the process that kept the pieces.
TEST(DiagStream, KeptPiecesPackedForAnotherProcessAreWrittenThereAlike) {
  for (const entry_case& c : entry_cases()) {
    SCOPED_TRACE(c.name);
    // The holder is process 2 of 3, whose own console must stay silent.
    captured_diag holder(c.filter_level, 2, 3);
    diag_pieces kept;
    {
      // While the scope lives, the case's writes are held in kept; the block ends the scope before
      // the pieces are packed.
      const diag_hold_scope scope(kept);
      c.write(*holder.diag);
    }
    const std::string bytes = pack_diag_pieces(kept);
    captured_diag cap(c.filter_level);
    // Unpacking binds the pieces to cap's stream on process 0, and replay writes them there, so
    // the expectations are those of the direct test.
    diag_pieces pieces = unpack_diag_pieces(bytes, *cap.diag);
    replay_diag_pieces(pieces);
    const std::string console = cap.console();
    std::string why;
    const std::vector<std::string> lines = diag_xml_lines(cap.xml(), &why);
    ASSERT_FALSE(lines.empty()) << why;
    EXPECT_EQ(console, c.console);
    const std::vector<std::string> elements(lines.begin() + 1, lines.end() - 1);
    EXPECT_EQ(elements, c.elements);
    // The holder is closed first, so anything it would write only at close is also caught by the
    // empty-console check.
    holder.diag->close();
    EXPECT_EQ(holder.console(), "");
  }
}

TEST(DiagStream, FatalErrorThrowsItsCode) {
  captured_diag cap;
  try {
    fail_fatal(*cap.diag, 19, "read error ", std::string("f"));
    ADD_FAILURE() << "fail_fatal returned";
  } catch (int code) {
    EXPECT_EQ(code, 19);
  }
}

TEST(DiagStream, OtherProcessesWriteNothing) {
  // Process 1 of 3: an entry, a number and skip text all give no output.
  captured_diag cap(4, 1, 3);
  *cap.diag << "FATAL: x"
            << "[end-entry]" << 5 << "SKIP: y[end-entry]";
  cap.diag->close();
  EXPECT_EQ(cap.console(), "");
  // The name still carries rank 1, yet the empty directory shows that the file is never created.
  EXPECT_EQ(cap.diag->file_name(), cap.dir.file("diag_1.xml"));
  EXPECT_TRUE(std::filesystem::is_empty(cap.dir.path()));
}

TEST(DiagStream, FileNameIsStemBeforeLastDotAndRank) {
  // Stem before the last dot anywhere in the text (also in a directory name),
  // "_", rank, ".xml"; no option: Velmo_Diag.
  scratch_dir dir;
  struct row {
    std::string argument;
    int rank;
    std::string expected;
  };
  // "out.d/diag" has its last dot in a directory name, so its stem ends at "out"; "a.b.c" keeps
  // "a.b"; an empty argument gives the default stem in the working directory.
  const std::vector<row> rows = {
      {dir.file("run.xml"), 0, dir.file("run_0.xml")},
      {dir.file("diag"), 0, dir.file("diag_0.xml")},
      {dir.file("out.d/diag"), 0, dir.file("out_0.xml")},
      {dir.file("a.b.c"), 0, dir.file("a.b_0.xml")},
      {"", 2, "Velmo_Diag_2.xml"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.argument);
    std::ostringstream console;
    DiagStream d(r.argument, 4, console, r.rank, 3);
    EXPECT_EQ(d.file_name(), r.expected);
    d.close();
    // Only rank 0 creates its file, so the rank-2 default name never leaves a file in the working
    // directory.
    EXPECT_EQ(std::filesystem::exists(r.expected), r.rank == 0);
  }
}

TEST(DiagStream, EscapingOfOnePiece) {
  struct row {
    std::string in;
    std::string out;
  };
  // Hand-escaped: & first, newline to ';', then < > ' ", dash runs to "--".
  const std::vector<row> rows = {
      {"a & b", "a &amp; b"},  {"x<y", "x&lt;y"}, {"one\ntwo", "one;two"},
      {"-----", "--"},         {"--", "--"},      {"a---b----c", "a--b--c"},
      {"'\"", "&apos;&quot;"}, {"\r", "\r"},      {"", ""},
  };
  // The ampersand goes first so that entities made afterwards are not escaped again; "\r" is not a
  // newline and passes unchanged, and an empty piece stays empty.
  for (const row& r : rows) EXPECT_EQ(escape_diag_text(r.in), r.out) << r.in;
}

TEST(DiagStream, EveryWriteAfterCloseLeavesTheFileAlone) {
  captured_diag cap;
  *cap.diag << "INFO: before[end-entry]";
  // This is the file as it stands after the first entry; no later write may change a byte of it.
  const std::string xml = cap.xml();
  *cap.diag << "INFO: after[end-entry]";
  EXPECT_EQ(read_file(cap.dir.file("diag_0.xml")), xml);
  // The second entry reaches the console only.
  EXPECT_EQ(cap.console(), "before" + NEXT + "after" + NEXT);
}

}  // namespace

}  // namespace test_diagstream
