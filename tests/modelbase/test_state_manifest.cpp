// The state manifest: the size and checksum of each file of a state as the
// end of a run left it, and what a restart finds when it compares a file
// with it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "modelbase/state_manifest.h"
#include "modelbase/state_replacement.h"
#include "support/test_support.h"

namespace test_state_manifest {

namespace {

TEST(StateManifest, AFingerprintIsTheSizeAndTheFnv1aChecksum) {
  // Checksums: the 64-bit FNV-1a test vectors of the algorithm's authors.
  struct row {
    std::string content;
    std::uint64_t checksum;
  };
  const row rows[] = {
      {"", 0xcbf29ce484222325ULL}, {"a", 0xaf63dc4c8601ec8cULL}, {"foobar", 0x85944171f73967e8ULL}};
  scratch_dir dir;
  for (const row& r : rows) {
    SCOPED_TRACE("\"" + r.content + "\"");
    dir.write("f", r.content);
    state_file_record record;
    ASSERT_TRUE(file_fingerprint(dir.file("f"), record));
    EXPECT_EQ(record.size, r.content.size());
    EXPECT_EQ(record.checksum, r.checksum);
  }
  state_file_record none;
  EXPECT_FALSE(file_fingerprint(dir.file("absent"), none));
}

TEST(StateManifest, LiesHiddenBesideTheStorageContentFiles) {
  const std::pair<std::string, std::string> rows[] = {
      {"storage.ste", ".storage.ste.velmo_state"},
      {"state/storage.ste", "state/.storage.ste.velmo_state"},
      {"/data/run/st", "/data/run/.st.velmo_state"}};
  for (const auto& [storage, manifest] : rows) EXPECT_EQ(state_manifest_name(storage), manifest);
}

// A restart compares each file it reads with the manifest: a file as it was
// left passes; one with other bytes, or that cannot be read, is named with
// the reason; one the manifest does not list, or that is absent (its reader
// reports that), passes the comparison.
TEST(StateManifest, ARestartFindsEachListedFileAsItWasLeftOrSaysWhy) {
  struct row {
    const char* what;
    std::string listed_as;  // the name the manifest is asked for
    enum { keep, change_byte, append, remove, directory } change;
    std::string reason;  // beginning of the reason; "" passes
  };
  const row rows[] = {
      {"as it was left", "theta.stack", row::keep, ""},
      {"one byte changed", "theta.stack", row::change_byte, "its checksum is "},
      {"a byte more", "theta.stack", row::append, "it holds 12 bytes, the manifest lists 11"},
      {"absent", "theta.stack", row::remove, ""},
      {"a folder in its place", "theta.stack", row::directory, "it cannot be read: "},
      {"not listed", "hh.stack", row::change_byte, ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    scratch_dir dir;
    const std::string path = dir.file(r.listed_as);
    dir.write("theta.stack", "0.25 0.3 1\n");
    state_file_record record{"theta.stack", 0, 0, "unsatzon_model"};
    ASSERT_TRUE(file_fingerprint(dir.file("theta.stack"), record));
    dir.write("manifest", state_manifest_text(state_manifest_lines({record})));
    dir.write(r.listed_as, "0.25 0.3 1\n");
    switch (r.change) {
      case row::keep:
        break;
      case row::change_byte:
        dir.write(r.listed_as, "0.25 0.4 1\n");
        break;
      case row::append:
        dir.write(r.listed_as, "0.25 0.3 1\n\n");
        break;
      case row::remove:
        std::filesystem::remove(path);
        break;
      case row::directory:
        std::filesystem::remove(path);
        std::filesystem::create_directory(path);
        break;
    }
    const state_manifest manifest(dir.file("manifest"));
    ASSERT_TRUE(manifest.present());
    ASSERT_EQ(manifest.error(), "");
    const std::string reason = manifest.mismatch(r.listed_as, path);
    if (r.reason.empty()) {
      EXPECT_EQ(reason, "");
    } else {
      EXPECT_EQ(reason.substr(0, r.reason.size()), r.reason) << reason;
    }
  }
}

// No manifest: a state read as it is. A file under the manifest's name that
// is not one is refused with the reason.
TEST(StateManifest, AbsentIsNoManifestAndAnotherTextIsRefused) {
  struct row {
    const char* what;
    const char* text;  // nullptr: no file
    bool present;
    std::string error;
  };
  const row rows[] = {
      {"none", nullptr, false, ""},
      {"empty list", "velmo state manifest 1\n", true, ""},
      {"one file", "velmo state manifest 1\n11\t0123456789abcdef\tstorage.ste_0\n", true, ""},
      {"another first line", "state 1\n", true, "its first line is not \"velmo state manifest 2\""},
      {"one file with its writer",
       "velmo state manifest 2\n11\t0123456789abcdef\tsnow_model\tss.asc\n", true, ""},
      {"one file without a writer", "velmo state manifest 2\n11\t0123456789abcdef\t-\tst_0\n",
       true, ""},
      {"a line of the first layout under the second's first line",
       "velmo state manifest 2\n11\t0123456789abcdef\tstorage.ste_0\n", true,
       "line 2 is not size, checksum, writer and file name"},
      {"an empty writer", "velmo state manifest 2\n11\t0123456789abcdef\t\tss.asc\n", true,
       "line 2 is not size, checksum, writer and file name"},
      {"a short checksum", "velmo state manifest 1\n11\t0123456789abcde\tstorage.ste_0\n", true,
       "line 2 is not size, checksum and file name"},
      {"no file name", "velmo state manifest 1\n11\t0123456789abcdef\t\n", true,
       "line 2 is not size, checksum and file name"},
      {"a size that is no number", "velmo state manifest 1\nx1\t0123456789abcdef\tf\n", true,
       "line 2 is not size, checksum and file name"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    scratch_dir dir;
    if (r.text != nullptr) dir.write("manifest", r.text);
    const state_manifest manifest(dir.file("manifest"));
    EXPECT_EQ(manifest.present(), r.present);
    EXPECT_EQ(manifest.error(), r.error);
  }
  scratch_dir dir;
  dir.write("manifest", "velmo state manifest 1\n11\t0123456789abcdef\tstorage.ste_0\n");
  const state_manifest manifest(dir.file("manifest"));
  EXPECT_TRUE(manifest.lists("storage.ste_0"));
  EXPECT_FALSE(manifest.lists("storage.ste_1"));
  EXPECT_TRUE(manifest.lists_any_beginning_with("storage.ste_"));
  EXPECT_FALSE(manifest.lists_any_beginning_with("other_"));
}

// The module whose values a state file holds, as the state tells it: the
// manifest's writer of the file it lists as found; with the record of a
// replacement that did not end, the record's for the new version and the
// manifest's beside it for the earlier one. A manifest of the first layout,
// a file changed since, or one not listed tells none.
TEST(StateManifest, TellsTheWriterOfEachFileAsItWasLeft) {
  const state_file_record soil{"baseflow.asc", 0, 0, "unsatzon_model"};
  const state_file_record storage{"storage.ste_0", 0, 0, std::string()};
  struct row {
    const char* what;
    const char* found;  // the content of baseflow.asc; nullptr: absent
    bool first_layout;  // the manifest without writers
    bool record;        // a replacement by "groundwater_flow" ("new") did not end
    std::string writer;
  };
  const row rows[] = {
      {"the file the manifest lists", "old", false, false, "unsatzon_model"},
      {"the same under a manifest of the first layout", "old", true, false, ""},
      {"a file changed since", "other", false, false, ""},
      {"absent", nullptr, false, false, ""},
      {"the new version of an interrupted replacement", "new", false, true, "groundwater_flow"},
      {"the earlier version of an interrupted replacement", "old", false, true, "unsatzon_model"},
      {"the earlier version, the manifest of the first layout", "old", true, true, ""},
      {"neither version", "other", false, true, ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    scratch_dir dir;
    dir.write("baseflow.asc", "old");
    state_file_record earlier = soil;
    ASSERT_TRUE(file_fingerprint(dir.file("baseflow.asc"), earlier));
    std::string manifest = state_manifest_text(state_manifest_lines({earlier, storage}));
    if (r.first_layout) {
      // Its lines have no writer field.
      std::string line = state_manifest_lines({earlier});
      line.erase(line.find("\tunsatzon_model"), std::string("\tunsatzon_model").size());
      manifest = "velmo state manifest 1\n" + line;
    }
    dir.write("manifest", manifest);
    if (r.record) {
      dir.write("baseflow.asc", "new");
      replaced_file f{"baseflow.asc", earlier, earlier};
      ASSERT_TRUE(file_fingerprint(dir.file("baseflow.asc"), f.now));
      f.now.writer = "groundwater_flow";
      dir.write("manifest.replacing", state_replacement_text(state_replacement_lines({f})));
    }
    if (r.found != nullptr)
      dir.write("baseflow.asc", r.found);
    else
      std::filesystem::remove(dir.file("baseflow.asc"));
    const state_manifest found(dir.file("manifest"));
    ASSERT_EQ(found.error(), "");
    ASSERT_EQ(found.replacement_interrupted(), r.record);
    EXPECT_EQ(found.writer_of("baseflow.asc", dir.file("baseflow.asc")), r.writer);
    EXPECT_EQ(found.writer_of("gw_depth.asc", dir.file("baseflow.asc")), "");
  }
}

}  // namespace

}  // namespace test_state_manifest
