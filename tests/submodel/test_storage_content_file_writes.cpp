// The storage-content file is written whole under a temporary name: its
// sections in the order written, the file renamed once all are in, and on
// any failure (a section that fails, a full disk) the file of the earlier
// run is left as it was and no temporary stays behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "modelbase/run_files.h"
#include "submodel/storage_content_file.h"
#include "support/small_tmpfs.h"
#include "support/test_support.h"
#include "support/text_files.h"

namespace test_storage_content_file_writes {

namespace {

bool write_section(storage_content_file_writes& writes, const std::string& path,
                   bool append, const std::string& text) {
  std::FILE* f = writes.open_section(path, append);
  if (f == nullptr) return false;
  const bool put = std::fputs(text.c_str(), f) >= 0;
  return std::fclose(f) == 0 && put;
}

// The code write_section lets through when the module's text throws it.
int thrown(storage_content_file_writes& writes, const std::string& path,
           const std::function<void(std::FILE*)>& text) {
  try {
    writes.write_section(path, false, text);
  } catch (int code) {
    return code;
  }
  return 0;
}

TEST(StorageFileWrites, SectionsReplaceTheFileOnlyWhenAllAreIn) {
  struct row {
    const char* name;
    bool second_fails;     // the second section reports a failure
    bool snow_appends;     // the last section asks to append without an earlier one
    const char* expected;  // the file afterwards
  } rows[] = {
      {"all sections", false, false, "[routing_model]\n[unsatzon_model]\n[snow_model]\n"},
      {"a failed section keeps the old file", true, false, "old state\n"},
      {"appending to the earlier run's file", false, true, "old state\n[snow_model]\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    scratch_dir dir;
    const std::string path = dir.file("ustate_0");
    dir.write("ustate_0", "old state\n");
    run_files run_writes;
    storage_content_file_writes& writes = run_writes.storage_content_files();
    writes.begin_run_end();
    if (!r.snow_appends) {
      ASSERT_TRUE(write_section(writes, path, false, "[routing_model]\n"));
      ASSERT_TRUE(write_section(writes, path, true, "[unsatzon_model]\n"));
      if (r.second_fails) writes.section_failed(path);
    }
    // Nothing of the new file is visible under its name before the commit.
    EXPECT_EQ(read_file(path), "old state\n");
    if (!r.second_fails) {
      ASSERT_TRUE(write_section(writes, path, true, "[snow_model]\n"));
    }
    std::string failed;
    EXPECT_TRUE(writes.commit_all(failed)) << failed;
    EXPECT_EQ(read_file(path), r.expected);
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"ustate_0"});
  }
}

// At a run's end a failed section is final: a later section of that file
// gets no stream, so no file is made without the failed section, and the
// failure (also of a file that could not even be opened) is found with its
// error, so that the processes can agree that nothing is committed.
TEST(StorageFileWrites, AFailedSectionStaysFailedUntilTheRunsEnd) {
  scratch_dir dir;
  const std::string path = dir.file("ustate_0");
  const std::string unopened = dir.file("ustate_1");
  dir.write("ustate_0", "old state\n");
  run_files run_writes;
  storage_content_file_writes& writes = run_writes.storage_content_files();
  writes.begin_run_end();
  std::string failed;
  int error = 0;
  EXPECT_FALSE(writes.first_failed(failed, error));
  ASSERT_TRUE(write_section(writes, path, false, "[routing_model]\n"));
  errno = ENOSPC;
  writes.section_failed(path);
  EXPECT_FALSE(write_section(writes, path, true, "[unsatzon_model]\n"));
  errno = EISDIR;
  writes.section_failed(unopened);
  ASSERT_TRUE(writes.first_failed(failed, error));
  EXPECT_EQ(failed, path);
  EXPECT_EQ(error, ENOSPC);
  EXPECT_TRUE(writes.commit_all(failed));
  EXPECT_EQ(read_file(path), "old state\n");
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"ustate_0"});

  run_files run_alone;
  storage_content_file_writes& alone = run_alone.storage_content_files();
  alone.begin_run_end();
  errno = EISDIR;
  alone.section_failed(unopened);
  ASSERT_TRUE(alone.first_failed(failed, error));
  EXPECT_EQ(failed, unopened);
  EXPECT_EQ(error, EISDIR);
  alone.discard_all();
}

TEST(StorageFileWrites, ASectionWrittenAloneReplacesTheFileWhenDone) {
  scratch_dir dir;
  const std::string path = dir.file("ustate_0");
  dir.write("ustate_0", "old state\n");
  run_files run_writes;
  storage_content_file_writes& writes = run_writes.storage_content_files();
  ASSERT_TRUE(write_section(writes, path, false, "[snow_model]\n"));
  EXPECT_EQ(read_file(path), "old state\n");
  EXPECT_TRUE(writes.section_done(path));
  EXPECT_EQ(read_file(path), "[snow_model]\n");
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"ustate_0"});
}

// The writer of one section: the outcome says whether the file could not be
// opened or the section not written, with the error; either way the
// section is failed, so the earlier run's file stays and no temporary is
// left, also when the module's text throws.
TEST(StorageFileWrites, OneWriterTellsWhichStepOfASectionFailed) {
  struct row {
    const char* name;
    bool folder_missing;  // the file's folder does not exist
    bool text_fails;      // the close cannot write the text
    bool text_throws;
    section_outcome::step at;
    int error;
  } rows[] = {
      {"written", false, false, false, section_outcome::step::written, 0},
      {"not opened", true, false, false, section_outcome::step::not_opened, ENOENT},
      {"not written", false, true, false, section_outcome::step::not_written, EBADF},
      {"the text throws", false, false, true, section_outcome::step::not_written, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    scratch_dir dir;
    const std::string path = dir.file(r.folder_missing ? "none/ustate_0" : "ustate_0");
    dir.write("ustate_0", "old state\n");
    run_files run_writes;
    storage_content_file_writes& writes = run_writes.storage_content_files();
    writes.begin_run_end();
    auto text = [&](std::FILE* f) {
      std::fputs("[routing_model]\n", f);
      if (r.text_throws) throw 17;
      // The bytes wait in the stream's buffer; with the file gone under it,
      // the close cannot write them.
      if (r.text_fails) ::close(::fileno(f));
    };
    section_outcome outcome;
    if (r.text_throws)
      EXPECT_EQ(thrown(writes, path, text), 17);
    else
      outcome = writes.write_section(path, false, text);
    std::string failed;
    int error = 0;
    if (!r.text_throws) {
      EXPECT_EQ(outcome.at, r.at);
      EXPECT_EQ(outcome.error, r.error);
    }
    EXPECT_EQ(writes.first_failed(failed, error), r.at != section_outcome::step::written);
    EXPECT_TRUE(writes.commit_all(failed)) << failed;
    EXPECT_EQ(read_file(dir.file("ustate_0")),
              r.at == section_outcome::step::written ? "[routing_model]\n" : "old state\n");
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"ustate_0"});
  }
}

TEST(StorageFileWrites, DiscardLeavesTheEarlierFile) {
  scratch_dir dir;
  const std::string path = dir.file("ustate_0");
  dir.write("ustate_0", "old state\n");
  run_files run_writes;
  storage_content_file_writes& writes = run_writes.storage_content_files();
  ASSERT_TRUE(write_section(writes, path, false, "[routing_model]\n"));
  writes.discard_all();
  EXPECT_EQ(read_file(path), "old state\n");
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"ustate_0"});
}

TEST(StorageFileWrites, AFullDiskLeavesTheEarlierFileAndNoTemporary) {
  small_tmpfs disk("size=16k");
  if (!disk.mounted()) GTEST_SKIP() << disk.skip_reason();
  const std::string path = disk.file("ustate_0");
  {
    std::FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("old state\n", f);
    std::fclose(f);
  }
  disk.fill();
  run_files run_writes;
  storage_content_file_writes& writes = run_writes.storage_content_files();
  // A section far larger than the space left: the write fails somewhere.
  const std::string big(64 * 1024, 'x');
  std::FILE* f = writes.open_section(path, false);
  bool written = false;
  if (f != nullptr) {
    written = std::fputs(big.c_str(), f) >= 0 && std::fflush(f) == 0;
    written = std::fclose(f) == 0 && written;
  }
  EXPECT_FALSE(written);
  writes.section_failed(path);
  std::string failed;
  EXPECT_TRUE(writes.commit_all(failed));
  EXPECT_EQ(read_file(path), "old state\n");
  EXPECT_EQ(disk.names(), std::set<std::string>{"ustate_0"});
  disk.free_space();
}

}  // namespace

}  // namespace test_storage_content_file_writes
