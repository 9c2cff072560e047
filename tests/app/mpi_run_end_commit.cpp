// The state a run leaves replaces the earlier one all or none, across the
// processes that each replace their own storage content file: held at the
// point where every process has written its file under a temporary name,
// one process's file is made impossible to replace (the name its earlier
// version would be kept under is taken by a folder). Every process then
// puts back what it had replaced, whichever process failed, so the folder
// holds the earlier state, manifest included, byte for byte, and nothing of
// the replacement is left; every process ends with the same code, naming
// the file and the process. Without the obstacle every file is the new one
// and the manifest lists them.
#include <gtest/gtest.h>
#include <mpi.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "app/run_end_commit.h"
#include "modelbase/run_files.h"
#include "modelbase/storage_content_file_writes.h"
#include "support/test_support.h"
#include "support/thrown_code.h"

namespace mpi_run_end_commit {

namespace {

namespace fs = std::filesystem;

// A storage content file that cannot be put under its name cannot be
// written.
constexpr int NOT_WRITTEN_CODE = 18;
constexpr const char* EARLIER_MANIFEST = "velmo state manifest 1\nthe earlier state's list\n";

void write_text(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string storage_name(int rank) { return "ustate_" + std::to_string(rank); }

// Every file in the folder with its content.
std::map<std::string, std::string> folder_files(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& item : fs::directory_iterator(folder))
    files[item.path().filename().string()] =
        item.is_regular_file() ? read_file(item.path().string()) : std::string("<folder>");
  return files;
}

struct commit_case {
  const char* what;
  int failing_rank;  // -1: none fails; a rank beyond the last means the last
};

TEST(RunEndCommitMpi, AProcessThatCannotReplaceItsFileHasEveryProcessPutItsOwnBack) {
  const int rank = world_rank();
  const int size = world_size();
  const commit_case cases[] = {
      {"every process replaces its file", -1},
      {"process 0 cannot replace its file", 0},
      {"the last process cannot replace its file", size - 1},
  };
  for (const commit_case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + " on " + std::to_string(size) + " processes");
    scratch_dir own;
    const std::string folder = shared_path(own);
    if (rank == 0) {
      for (int r = 0; r < size; ++r)
        write_text(folder + "/" + storage_name(r), "earlier state " + std::to_string(r) + "\n");
      write_text(folder + "/.ustate.velmo_state", EARLIER_MANIFEST);
    }
    MPI_Barrier(MPI_COMM_WORLD);
    const std::map<std::string, std::string> before =
        rank == 0 ? folder_files(folder) : std::map<std::string, std::string>();
    MPI_Barrier(MPI_COMM_WORLD);

    captured_diag diag(4, rank, size);
    run_files files;
    std::optional<file_hold> no_step_files;
    const std::string mine = folder + "/" + storage_name(rank);
    state_files_at_end state;
    state.manifest_path = folder + "/.ustate.velmo_state";
    state.storage.push_back({storage_name(rank), mine, std::string()});
    const communicator comm(MPI_COMM_WORLD);
    run_end_commit commit(comm, *diag.diag, files, no_step_files, state);
    // Held here: each process's section is written under a temporary name.
    std::FILE* section = files.storage_content_files().open_section(mine, false);
    ASSERT_NE(section, nullptr);
    std::fputs(("new state " + std::to_string(rank) + "\n").c_str(), section);
    ASSERT_EQ(std::fclose(section), 0);
    ASSERT_TRUE(files.storage_content_files().section_done(mine));
    if (rank == c.failing_rank)
      fs::create_directory(folder + "/." + storage_name(rank) + ".velmo_earlier");

    const int code = thrown_code([&] { commit.finish({}); });
    MPI_Barrier(MPI_COMM_WORLD);
    if (rank != 0) continue;
    std::map<std::string, std::string> after = folder_files(folder);
    if (c.failing_rank < 0) {
      EXPECT_EQ(code, INT_MIN) << "code " << code << "\n" << diag.console();
      const std::string manifest = after[".ustate.velmo_state"];
      for (int r = 0; r < size; ++r) {
        EXPECT_EQ(after[storage_name(r)], "new state " + std::to_string(r) + "\n") << r;
        EXPECT_NE(manifest.find("\t" + storage_name(r) + "\n"), std::string::npos) << manifest;
      }
      EXPECT_EQ(after.size(), static_cast<size_t>(size) + 1)
          << "something of the replacement is left";
      continue;
    }
    EXPECT_EQ(code, NOT_WRITTEN_CODE);
    after.erase("." + storage_name(c.failing_rank) + ".velmo_earlier");
    EXPECT_EQ(after, before);
    const std::string text = diag.console();
    EXPECT_NE(text.find("error writing the storage content file " + folder + "/" +
                        storage_name(c.failing_rank)),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("(on process " + std::to_string(c.failing_rank) + ")"), std::string::npos)
        << text;
    EXPECT_NE(text.find("the state is as it was before this run"), std::string::npos) << text;
  }
}

}  // namespace

}  // namespace mpi_run_end_commit
