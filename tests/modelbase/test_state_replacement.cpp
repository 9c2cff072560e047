// Replacing a state all or none: the earlier version of each file waits
// beside it while the new one is renamed in, and goes back when the
// replacement fails; the record of a replacement that did not end tells a
// restart whether the files are one run's state and which file is whose.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "modelbase/state_manifest.h"
#include "modelbase/state_replacement.h"
#include "support/test_support.h"

namespace test_state_replacement {

namespace {

namespace fs = std::filesystem;

state_file_record fingerprint_of(const std::string& name, const std::string& text) {
  scratch_dir dir;
  dir.write("f", text);
  state_file_record record{name, 0, 0, std::string()};
  EXPECT_TRUE(file_fingerprint(dir.file("f"), record));
  return record;
}

TEST(StateReplacement, EarlierCopiesAndTheRecordLieHiddenBesideTheirFiles) {
  EXPECT_EQ(earlier_copy_name("output/theta.stack"), "output/.theta.stack.velmo_earlier");
  EXPECT_EQ(earlier_copy_name("storage.ste_0"), ".storage.ste_0.velmo_earlier");
  EXPECT_EQ(state_replacement_name("out/.storage.ste.velmo_state"),
            "out/.storage.ste.velmo_state.replacing");
}

// A file kept aside, the new file renamed in (or not yet: a process failed
// before); then put back (a process failed) or dropped (every process
// replaced all of its files). Kept aside, the earlier file stays under its
// name as well until the new one replaces it, so that a run killed there
// leaves it in place, and its earlier copy holds it; a copy a killed
// replacement left is replaced. What stands in the file's place that is no
// file, or a folder under the earlier copy's name, refuses the keeping and
// keeps nothing.
TEST(StateReplacement, EarlierFilesGoBackOrAreDropped) {
  enum class obstacle { none, folder_at_file, folder_at_copy, stale_copy };
  struct row {
    const char* what;
    bool had_earlier;
    obstacle in_the_way;
    bool renamed_in;
    bool put_back;
    const char* file_after;  // nullptr: no file
  };
  const row rows[] = {
      {"put back", true, obstacle::none, true, true, "earlier"},
      {"put back before the new file came in", true, obstacle::none, false, true, "earlier"},
      {"dropped", true, obstacle::none, true, false, "new"},
      {"a copy a killed replacement left, dropped", true, obstacle::stale_copy, true, false, "new"},
      {"a copy a killed replacement left, put back", true, obstacle::stale_copy, true, true,
       "earlier"},
      {"no earlier file, put back", false, obstacle::none, true, true, nullptr},
      {"no earlier file, dropped", false, obstacle::none, true, false, "new"},
      {"a folder in the file's place", true, obstacle::folder_at_file, true, true, nullptr},
      {"a folder at the earlier copy's name", true, obstacle::folder_at_copy, true, true,
       "earlier"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    scratch_dir dir;
    const std::string file = dir.file("theta.stack");
    const std::string copy = earlier_copy_name(file);
    if (r.had_earlier && r.in_the_way != obstacle::folder_at_file) dir.write("theta.stack", "earlier");
    if (r.in_the_way == obstacle::folder_at_file) fs::create_directory(file);
    if (r.in_the_way == obstacle::folder_at_copy) fs::create_directory(copy);
    if (r.in_the_way == obstacle::stale_copy) dir.write(".theta.stack.velmo_earlier", "stale");
    earlier_files earlier;
    const bool kept = earlier.set_aside(file);
    EXPECT_EQ(kept, r.in_the_way == obstacle::none || r.in_the_way == obstacle::stale_copy);
    if (kept && r.had_earlier) {
      EXPECT_EQ(read_file(file), "earlier");
      EXPECT_EQ(read_file(copy), "earlier");
    }
    if (kept) {
      // The new file comes in as the end of a run puts it: renamed over
      // the earlier one.
      if (r.renamed_in) {
        dir.write("theta.stack.new", "new");
        fs::rename(dir.file("theta.stack.new"), file);
      }
      if (r.put_back) {
        EXPECT_TRUE(earlier.put_back().empty());
      } else {
        earlier.drop();
      }
      EXPECT_FALSE(fs::exists(copy));
    } else {
      EXPECT_TRUE(earlier.put_back().empty());
    }
    if (r.file_after == nullptr) {
      EXPECT_FALSE(fs::is_regular_file(file));
    } else {
      EXPECT_EQ(read_file(file), r.file_after);
    }
  }
}

// Sizes and checksums of contents whose 64-bit FNV-1a the algorithm's
// authors list: "foobar" 85944171f73967e8, "a" af63dc4c8601ec8c, ""
// cbf29ce484222325.
TEST(StateReplacement, ARecordListsTheNewAndTheEarlierVersionOfEachFile) {
  std::vector<replaced_file> files = {
      {"theta.stack", fingerprint_of("theta.stack", "foobar"), fingerprint_of("theta.stack", "a")},
      {"storage.ste_1", fingerprint_of("storage.ste_1", ""), std::nullopt},
  };
  files[0].now.writer = "unsatzon_model";
  const std::string text = state_replacement_text(state_replacement_lines(files));
  EXPECT_EQ(text,
            "velmo state replacement 2\n"
            "6\t85944171f73967e8\t1\taf63dc4c8601ec8c\tunsatzon_model\ttheta.stack\n"
            "0\tcbf29ce484222325\t-\t-\t-\tstorage.ste_1\n");
  // A record an earlier version left names no writers.
  const std::string first_layout =
      "velmo state replacement 1\n"
      "6\t85944171f73967e8\t1\taf63dc4c8601ec8c\ttheta.stack\n"
      "0\tcbf29ce484222325\t-\t-\tstorage.ste_1\n";
  for (const std::string* given : {&text, &first_layout}) {
    SCOPED_TRACE(given->substr(0, given->find('\n')));
    std::vector<replaced_file> read;
    std::string reason;
    ASSERT_TRUE(parse_state_replacement(*given, read, reason)) << reason;
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].name, "theta.stack");
    EXPECT_EQ(read[0].now.size, 6u);
    EXPECT_EQ(read[0].now.checksum, 0x85944171f73967e8ULL);
    EXPECT_EQ(read[0].now.writer, given == &text ? "unsatzon_model" : "");
    ASSERT_TRUE(read[0].earlier.has_value());
    EXPECT_EQ(read[0].earlier->checksum, 0xaf63dc4c8601ec8cULL);
    EXPECT_EQ(read[1].name, "storage.ste_1");
    EXPECT_EQ(read[1].now.writer, "");
    EXPECT_FALSE(read[1].earlier.has_value());
  }
  std::vector<replaced_file> read;
  std::string reason;

  const std::pair<const char*, const char*> refused[] = {
      {"another first line", "velmo state manifest 1\n"},
      {"four fields", "velmo state replacement 1\n6\t85944171f73967e8\t1\ttheta.stack\n"},
      {"only one of the earlier pair",
       "velmo state replacement 1\n6\t85944171f73967e8\t-\taf63dc4c8601ec8c\ttheta.stack\n"},
      {"a short checksum", "velmo state replacement 1\n6\t85944171f73967e\t-\t-\ttheta.stack\n"},
      {"a line of the first layout under the second's first line",
       "velmo state replacement 2\n6\t85944171f73967e8\t-\t-\ttheta.stack\n"},
  };
  for (const auto& [what, bad] : refused) {
    SCOPED_TRACE(what);
    EXPECT_FALSE(parse_state_replacement(bad, read, reason));
  }
}

// A restart that finds the record of a replacement that did not end: the
// files are one run's state when every file is the new version or every
// file the earlier one (a file without an earlier version: absent); any
// other mix is refused naming which file is whose, with the way back in the
// advice when every earlier version is kept, and the word that it is not
// when one is missing.
TEST(StateReplacement, ARestartTellsOneRunsStateFromAMix) {
  enum class found { now, earlier, absent_kept, changed };
  struct row {
    const char* what;
    found theta;     // theta.stack: new "N1", earlier "E1"
    found storage;   // storage.ste_0: new "N2", no earlier version
    bool mix;
    std::vector<std::string> in_text;
    std::vector<std::string> in_advice;
  };
  const row rows[] = {
      {"every file new", found::now, found::now, false, {}, {}},
      {"every file earlier", found::earlier, found::earlier, false, {}, {}},
      {"theta new, the storage file not yet there", found::now, found::earlier, true,
       {"theta.stack holds the state of the run that was replacing them",
        "storage.ste_0 the state before that run"},
       {"rename ", ".theta.stack.velmo_earlier to ", "then remove "}},
      {"theta moved aside, the storage file new", found::absent_kept, found::now, true,
       {"theta.stack neither (changed or missing)"},
       {"rename ", "remove ", "storage.ste_0"}},
      {"theta changed since", found::changed, found::now, true,
       {"theta.stack neither"}, {"is not kept: start again from a state that is whole"}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    scratch_dir dir;
    const std::string manifest = dir.file(".s.velmo_state");
    const std::vector<replaced_file> files = {
        {"theta.stack", fingerprint_of("theta.stack", "N1"), fingerprint_of("theta.stack", "E1")},
        {"storage.ste_0", fingerprint_of("storage.ste_0", "N2"), std::nullopt},
    };
    dir.write(".s.velmo_state.replacing", state_replacement_text(state_replacement_lines(files)));
    switch (r.theta) {
      case found::now:
        dir.write("theta.stack", "N1");
        dir.write(".theta.stack.velmo_earlier", "E1");
        break;
      case found::earlier:
        dir.write("theta.stack", "E1");
        break;
      case found::absent_kept:
        dir.write(".theta.stack.velmo_earlier", "E1");
        break;
      case found::changed:
        dir.write("theta.stack", "X1");
        break;
    }
    if (r.storage == found::now) dir.write("storage.ste_0", "N2");
    const state_manifest found_state(manifest);
    ASSERT_TRUE(found_state.present());
    ASSERT_TRUE(found_state.replacement_interrupted());
    ASSERT_EQ(found_state.error(), "");
    std::string advice;
    const std::string text =
        found_state.mixed_files([&](const std::string& name) { return dir.file(name); }, advice);
    EXPECT_EQ(!text.empty(), r.mix) << text;
    for (const std::string& piece : r.in_text) EXPECT_NE(text.find(piece), std::string::npos) << text;
    for (const std::string& piece : r.in_advice)
      EXPECT_NE(advice.find(piece), std::string::npos) << advice;
    EXPECT_EQ(advice.find("remove " + manifest + " "), std::string::npos) << advice;
    // Each file on its own is one of its two versions, or not.
    EXPECT_EQ(found_state.mismatch("theta.stack", dir.file("theta.stack")).empty(),
              r.theta != found::changed);
  }
}

}  // namespace

}  // namespace test_state_replacement
