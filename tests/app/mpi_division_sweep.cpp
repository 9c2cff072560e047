// Every result of a run is the same for any division of the grid among the
// processes. A small basin (tests/data/division_sweep: two subbasins, holes
// in the zone grid, rows where the basin is interrupted, and an elevation
// model, land use and soil over the whole rectangle, so that cells outside
// the zone grid beside basin cells carry values, and some without an
// elevation) runs four daily steps with every main module on:
// interpolation, precipitation correction, regional superposition,
// radiation correction with shading, evapotranspiration, snow with slides,
// interception, silting-up, the soil, surface routing, groundwater, channel
// routing and special output. It runs first on process 0 alone, then on all
// processes for every position the boundaries of the division can take (on
// four processes or more, and under the sanitizers, every third): the northernmost process gets k
// cells, every process between one cell, process 0 the rest. The alpine
// example and the template, their first ten days, run so on a handful of
// divisions. Each process works in a folder of its own whose speed file
// gives it its share. Every file the run writes but the division grid and
// the storage content files (one per process) is byte for byte that of the
// undivided run.
#include <gtest/gtest.h>
#include <mpi.h>
#include <omp.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/modapuzr.h"
#include "modelbase/communicator.h"
#include "support/sanitizer_runtime.h"
#include "support/test_support.h"
#include "support/text_files.h"

namespace mpi_division_sweep {

namespace {

namespace fs = std::filesystem;

constexpr double NODATA = -9999;

// A basin to run: the folder of its inputs and its control file, and the
// changes made to that file (a shorter period).
struct basin {
  fs::path source;
  std::string control;
  std::vector<std::pair<std::string, std::string>> edits;
};

// The basin's files in folder (process 0), its control file naming the
// folder as the input and output folder: every process reads the same files
// wherever it works.
void copy_basin(const basin& b, const fs::path& folder) {
  fs::remove_all(folder);
  fs::create_directories(folder / "output");
  for (const auto& item : fs::directory_iterator(b.source))
    if (item.is_regular_file()) fs::copy_file(item.path(), folder / item.path().filename());
  std::string control = read_file((folder / b.control).string());
  control = replaced(control, "$set $in = ./", "$set $in = " + folder.string() + "/");
  control = replaced(control, "$set $out = output/", "$set $out = " + folder.string() + "/output/");
  for (const auto& [from, to] : b.edits) control = replaced(control, from, to);
  std::FILE* f = std::fopen((folder / b.control).c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs(control.c_str(), f);
  std::fclose(f);
}

// Process p's working folder: process 0 works in the run's folder, the
// others in folders of their own that hold only their speed file.
fs::path working_folder(const fs::path& run, int rank) {
  return rank == 0 ? run : run / ("p" + std::to_string(rank));
}

// A time that gives the process a share of cells of all: the weights are
// the inverse times over their sum.
void write_speed(const fs::path& folder, long long cells) {
  fs::create_directories(folder);
  std::FILE* f = std::fopen((folder / "MpiSpeedFactor.dat").c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fprintf(f, "%.17g\n", 1.0 / static_cast<double>(cells));
  std::fclose(f);
}

// The run of the control file on the processes of comm, each process in its
// working folder; the code it ended with (0: none).
int run_on(const communicator& comm, const fs::path& control, const fs::path& folder) {
  const fs::path before = fs::current_path();
  fs::current_path(folder);
  captured_diag diag(2, comm.rank(), comm.size());
  int code = 0;
  {
    ModellApplication app(comm);
    std::string program = "velmo";
    std::string control_name = control.string();
    char* argv[] = {program.data(), control_name.data(), nullptr};
    try {
      app.init(diag.diag.get(), 2, argv, 1);
      app.run();
      app.ClearMemory();
    } catch (int thrown) {
      code = thrown;
    }
  }
  fs::current_path(before);
  if (code != 0) {
    // At once: a run that failed on some processes only leaves the others
    // waiting, and the test's own report would never come.
    std::fprintf(stderr, "process %d: the run ended with %d\n%s\n", comm.rank(), code,
                 diag.console().c_str());
    ADD_FAILURE() << "the run ended with " << code;
  }
  return code;
}

// Files whose content belongs to the division or the process count: the
// division grid, the speed files, the storage content files (one per
// process) and the state manifest that lists them.
bool belongs_to_division(const fs::path& relative) {
  const std::string name = relative.filename().string();
  const bool in_process_folder =
      relative.has_parent_path() && relative.begin()->string().rfind("p", 0) == 0;
  return in_process_folder || name == "MPIRegions_0" || name == "MpiSpeedFactor.dat" ||
         name.rfind("storage.ste_", 0) == 0 || name == ".storage.ste.velmo_state";
}

// Every other file of the run's folder, by its path in the folder.
std::map<std::string, std::string> run_files(const fs::path& run) {
  std::map<std::string, std::string> files;
  for (const auto& item : fs::recursive_directory_iterator(run)) {
    if (!item.is_regular_file()) continue;
    const fs::path relative = fs::relative(item.path(), run);
    if (!belongs_to_division(relative)) files[relative.string()] = read_file(item.path().string());
  }
  return files;
}

// The names of the files that differ from the reference or are missing on
// either side.
std::vector<std::string> differing(const std::map<std::string, std::string>& reference,
                                   const std::map<std::string, std::string>& files) {
  std::vector<std::string> names;
  for (const auto& [name, text] : reference) {
    const auto other = files.find(name);
    if (other == files.end() || other->second != text) names.push_back(name);
  }
  for (const auto& [name, text] : files)
    if (reference.find(name) == reference.end()) names.push_back(name + " (only here)");
  return names;
}

// The cells of every process in a division of cells: the northernmost
// process gets north, every process between it and process 0 between, and
// process 0 the rest.
std::vector<long long> shares_of(int size, long long cells, long long north, long long between) {
  std::vector<long long> shares(static_cast<size_t>(size), between);
  shares.back() = north;
  shares.front() = cells - north - (size - 2) * between;
  return shares;
}

// Runs the basin on process 0 alone, then on all processes for each
// division that divisions(cells) gives; the divisions whose files differ
// from the undivided run's, with the first names of those files.
template <class Divisions>
void expect_every_division_alike(const basin& b, Divisions divisions) {
  const int rank = world_rank();
  const int size = world_size();
  // One thread per process: the processes share the test machine's cores,
  // and the threads have tests of their own.
  const int threads = omp_get_max_threads();
  omp_set_num_threads(1);
  scratch_dir scratch;
  const fs::path run = fs::path(shared_path(scratch)) / "run";
  const fs::path control = run / b.control;

  std::map<std::string, std::string> reference;
  long long cells = 0;
  if (rank == 0) {
    copy_basin(b, run);
    for (double v : grid_values(read_file((run / "zones.asc").string())))
      if (v != NODATA) ++cells;
    write_speed(run, 1);
    if (run_on(communicator(MPI_COMM_SELF), control, run) == 0) reference = run_files(run);
    EXPECT_NE(reference.find("output/qstat.sta"), reference.end());
  }
  MPI_Bcast(&cells, 1, MPI_LONG_LONG, 0, MPI_COMM_WORLD);

  const std::vector<std::vector<long long>> all = divisions(cells);
  std::vector<std::string> failures;
  size_t ran = 0;
  for (const std::vector<long long>& shares : all) {
    if (rank == 0) copy_basin(b, run);
    MPI_Barrier(MPI_COMM_WORLD);
    write_speed(working_folder(run, rank), shares[static_cast<size_t>(rank)]);
    MPI_Barrier(MPI_COMM_WORLD);
    const int code = run_on(communicator(MPI_COMM_WORLD), control, working_folder(run, rank));
    int worst = 0;
    MPI_Allreduce(&code, &worst, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
    if (worst != 0) break;
    ++ran;
    if (rank != 0) continue;
    std::ostringstream division;
    division << "cells of processes 0.." << size - 1 << ":";
    for (long long s : shares) division << " " << s;
    // The speeds gave every process the share asked for.
    std::vector<long long> dealt(static_cast<size_t>(size), 0);
    for (double owner : grid_values(read_file((run / "output/MPIRegions_0").string())))
      if (owner != NODATA) ++dealt[static_cast<size_t>(owner)];
    EXPECT_EQ(dealt, shares) << division.str();
    const std::vector<std::string> names = differing(reference, run_files(run));
    if (names.empty()) continue;
    division << ": differ";
    for (size_t n = 0; n < names.size() && n < 6; ++n) division << " " << names[n];
    if (names.size() > 6) division << " and " << names.size() - 6 << " more";
    failures.push_back(division.str());
  }
  omp_set_num_threads(threads);
  EXPECT_EQ(ran, all.size());
  std::ostringstream list;
  for (const std::string& f : failures) list << f << "\n";
  EXPECT_TRUE(failures.empty()) << failures.size() << " of " << ran
                                << " divisions differ from the undivided run:\n"
                                << list.str();
}

TEST(DivisionSweepMpi, EveryFileIsTheUndividedRunsForEveryPositionOfTheBoundaries) {
  const int size = world_size();
  if (size < 2) GTEST_SKIP() << "a division needs two processes";
  const basin sweep{fs::path(VELMO_TEST_DATA) / "division_sweep", "sweep.ctl", {}};
  // Every position on two and three processes; on more, and under the
  // sanitizers (which look for memory faults, not for positions), every
  // third: the boundaries between the middle processes lie one cell apart.
  const long long stride = size <= 3 && sanitizer_runtime().empty() ? 1 : 3;
  expect_every_division_alike(sweep, [&](long long cells) {
    std::vector<std::vector<long long>> all;
    for (long long k = 1; k + (size - 1) <= cells; k += stride)
      all.push_back(shares_of(size, cells, k, 1));
    return all;
  });
}

// Shares of no round fraction, the northernmost process with many cells and
// with few.
std::vector<std::vector<long long>> a_handful(int size, long long cells) {
  return {shares_of(size, cells, cells * 2 / 7, cells / 9 / size),
          shares_of(size, cells, cells * 5 / 8, cells / 13 / size),
          shares_of(size, cells, cells / 11, cells * 3 / 5 / size)};
}

TEST(DivisionSweepMpi, TheExamplesGiveTheUndividedRunsFilesOnAHandfulOfDivisions) {
  const int size = world_size();
  if (size < 2) GTEST_SKIP() << "a division needs two processes";
  const fs::path examples(VELMO_EXAMPLES);
  const basin alpine{examples / "alpine",
                     "alpine.ctl",
                     {{"$set $endday = 31\n", "$set $endday = 10\n"},
                      {"$set $endmonth = 12\n", "$set $endmonth = 1\n"},
                      {"$set $endyear = 2003\n", "$set $endyear = 2001\n"}}};
  const basin first_basin{examples / "template",
                          "template.ctl",
                          {{"31      # end day\n3       # end month",
                            "10      # end day\n1       # end month"}}};
  for (const basin& b : {alpine, first_basin}) {
    SCOPED_TRACE(b.control);
    expect_every_division_alike(b, [&](long long cells) { return a_handful(size, cells); });
  }
}

}  // namespace

}  // namespace mpi_division_sweep
