// The state the unsaturated zone carries from one run to the next is one
// set: the state grids and stacks of every module (those their readgrid
// switches read back, the soil's among them), the storage content file of
// every process (where the routing, the surface routing and the snow module
// keep their sections too) and, beside them, the manifest that lists each
// of these files as the end of a run left it. A restart reads its state
// from the names that end wrote and compares the files it reads with the
// manifest, so that a state of which one file stems from another run (a
// file copied in later, a run killed while it replaced its state) is
// refused instead of read as a mix: the storage content files before any
// module reads its section, the grids once every module has read its own,
// before the first step. A run killed while it replaced its state leaves
// the record of that replacement, from which the restart tells one run's
// state, whole, from a mix, and says which file is whose.
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "modelbase/diagstream.h"
#include "modelbase/gridfile_mpi.h"
#include "modelbase/gridstore.h"
#include "modelbase/textutil.h"
#include "soilwater/unsatzon.h"
#include "soilwater/unsatzon_section.h"
#include "submodel/storage_content_file.h"

namespace {

constexpr int STATE_MISMATCH_CODE = 71;  // the code of a state that does not fit the run

// The soil's state grids and stacks by their grid names.
std::vector<const char*> state_grid_names(bool heat, bool pond) {
  std::vector<const char*> names = {"theta", "geodetic_heads", "hydraulic_heads"};
  if (heat) names.push_back("Soil_Temperature_Stack");
  for (const char* n :
       {"groundwater_distance", "groundwater_level", "Theta_in_GWLEVEL", "baseflow"})
    names.push_back(n);
  if (pond) names.push_back("ponding_storage");
  return names;
}

// The storage content file name of the control file: the name of this
// process's file without "_" and the rank.
std::string storage_base_name(const std::string& name_with_rank, int rank) {
  const std::string suffix = "_" + std::to_string(rank);
  if (name_with_rank.size() >= suffix.size() &&
      name_with_rank.compare(name_with_rank.size() - suffix.size(), suffix.size(), suffix) == 0)
    return name_with_rank.substr(0, name_with_rank.size() - suffix.size());
  return name_with_rank;
}

std::string in_directory(const std::string* directory, std::string name) {
  if (directory != nullptr) prefix_directory(*directory, name);
  return name;
}

// Collective: ends the set-up on every process with the refusal of the
// lowest refusing process (mine: this process's, code 0 when none), and
// that process's advice after it.
void settle_state_check(const communicator& comm, DiagStream& diag, const file_failure& mine,
                        const std::string& advice) {
  const file_failure agreed = agreed_failure(comm, mine);
  if (agreed.code == 0) return;
  const file_failure advised = agreed_failure(comm, {mine.code, advice});
  diag_entry(diag, "FATAL: ", agreed.text);
  if (!advised.text.empty()) diag_entry(diag, "INFO: ", advised.text);
  throw agreed.code;
}

file_failure unreadable_manifest(const state_manifest& manifest) {
  if (manifest.replacement_interrupted())
    return {STATE_MISMATCH_CODE, "the state in the folder of " + manifest.path() +
                                     " cannot be checked: " + manifest.error()};
  return {STATE_MISMATCH_CODE,
          "the state manifest " + manifest.path() + " cannot be read: " + manifest.error()};
}

}  // namespace

std::string unsatzonmodellklasse::state_manifest_path(const std::string* directory) const {
  return storage_content_file_path(
      directory, state_manifest_name(storage_base_name(params.storage_file_name, rank)));
}

void unsatzonmodellklasse::check_state_manifest() {
  // Every module but the soil reads its section of the storage content file
  // with readgrid 1 and 3 (and 5): each process compares its own file.
  if (flow_control <= 0 || readgrid == 0 || readgrid == 2 || readgrid == 4) return;
  const state_manifest manifest(state_manifest_path(input_directory));
  const std::string path = storage_content_file_path(input_directory, params.storage_file_name);
  // What stands at the name is looked at before the content: a pipe or a
  // device there is refused as its readers refuse it, not as a file that
  // the manifest does not list.
  file_failure kind;
  if (manifest.present()) {
    std::string refusal = storage_content_file_kind(path);
    if (!refusal.empty()) kind = {STORAGE_CONTENT_UNREADABLE, std::move(refusal)};
  }
  settle_state_check(comm(), *diag, kind, std::string());
  file_failure mine;
  std::string advice;
  if (manifest.present() && !manifest.error().empty()) {
    mine = unreadable_manifest(manifest);
  } else if (manifest.replacement_interrupted() && rank == 0) {
    // Process 0 looks at the whole state the record lists, once.
    const std::string mix = manifest.mixed_files(
        [this](const std::string& listed) {
          return storage_content_file_path(input_directory, listed);
        },
        advice);
    if (!mix.empty()) {
      mine = {STATE_MISMATCH_CODE, mix};
    } else {
      diag_entry(*diag, "WARNING: ", advice);
      advice.clear();
    }
  }
  if (mine.code == 0 && manifest.present() && manifest.error().empty()) {
    const std::string base = storage_base_name(params.storage_file_name, rank);
    const std::string& own_name = params.storage_file_name;
    // Every process writes its storage content file at each run's end: one
    // that the manifest does not list, beside others it does, was left by a
    // run with more processes.
    std::string reason = manifest.mismatch(own_name, path);
    advice = manifest.changed_file_advice(path);
    if (!manifest.lists(own_name) && manifest.lists_any_beginning_with(base + "_"))
      if (::access(path.c_str(), R_OK) == 0) {
        reason = "it is not among the storage content files that the state consists of";
        advice = manifest.process_count_advice(base + "_");
      }
    if (!reason.empty()) mine = {STATE_MISMATCH_CODE, manifest.refusal(path, reason)};
  }
  settle_state_check(comm(), *diag, mine, mine.code != 0 ? advice : std::string());
}

void unsatzonmodellklasse::check_state_grids() {
  if (flow_control <= 0 || store == nullptr) return;
  // Process 0 reads every state grid and stack, so it compares them alone;
  // the others only take part in the agreement.
  const state_manifest manifest(state_manifest_path(input_directory));
  const std::vector<named_state_file> read =
      rank == 0 ? store->state_files_read() : std::vector<named_state_file>();
  file_failure mine;
  std::string advice;
  if (rank == 0 && manifest.present() && !read.empty()) {
    if (!manifest.error().empty()) mine = unreadable_manifest(manifest);
    for (size_t k = 0; k < read.size() && mine.code == 0; ++k) {
      const std::string reason = manifest.mismatch(read[k].name, read[k].path);
      if (reason.empty()) continue;
      mine = {STATE_MISMATCH_CODE, manifest.refusal(read[k].path, reason)};
      advice = manifest.changed_file_advice(read[k].path);
    }
  }
  settle_state_check(comm(), *diag, mine, advice);
}

void unsatzonmodellklasse::declare_state() {
  if (flow_control <= 0 || store == nullptr) return;
  for (const char* grid_name :
       state_grid_names(params.heat_flow_control > 0, params.pond_switch == 1)) {
    const auto found = own.find(grid_name);
    if (found != own.end() && found->second.index > 0) store->mark_state(found->second.index, name);
  }
  // The storage content files of every process, read and written: every
  // process refuses an output onto any of them.
  const std::string base = storage_base_name(params.storage_file_name, rank);
  const bool reads_storage = readgrid != 0 && readgrid != 2 && readgrid != 4;
  for (int r = 0; r < process_count; ++r) {
    const std::string of_process = storage_name_for_rank(base, r);
    claim_file(storage_content_file_path(output_directory, of_process), "storage content file",
               true);
    if (reads_storage)
      claim_file(storage_content_file_path(input_directory, of_process), "storage content file",
                 false);
  }
  claim_file(state_manifest_path(output_directory), "state manifest", true);
  const bool reads_grids = (readgrid & ~2) == 1 || readgrid == 2;
  if (reads_grids || reads_storage)
    claim_file(state_manifest_path(input_directory), "state manifest", false);
}

state_files_at_end unsatzonmodellklasse::state_at_end() const {
  state_files_at_end files;
  if (flow_control <= 0 || store == nullptr) return files;
  files.manifest_path = state_manifest_path(output_directory);
  for (named_state_file grid : store->state_outputs()) {
    grid.path = in_directory(output_directory, grid.name);
    files.grids.push_back(std::move(grid));
  }
  files.storage.push_back(
      {params.storage_file_name,
       storage_content_file_path(output_directory, params.storage_file_name), std::string()});
  return files;
}

void unsatzonmodellklasse::start_release_after_state(bool river_flows_tell,
                                                     bool river_flows_missing) {
  const cell_ownership owner = soil_cells();
  // Alike on every process, so that all or none take part in the broadcast.
  if (flow_control <= 0 || store == nullptr || groundwater_flag != 1 || (readgrid & ~2) != 1)
    return;
  own_grid& baseflow = own["baseflow"];
  int reset = 0;
  // Process 0's reason to warn: the grid it read, and the manifest to
  // remove (empty: none).
  std::string untold_grid, manifest_to_remove;
  if (rank == 0) {
    // Process 0 read the grid (every process, for a binary one).
    const grid_entry& entry = (*store)[baseflow.index];
    const std::string* read = store->read_source_of(entry.grid);
    const std::string manifest_path = state_manifest_path(input_directory);
    const state_manifest manifest(manifest_path);
    const std::string listed_as = entry.first_file_name.value_or(std::string());
    const std::string writer =
        read == nullptr ? std::string() : manifest.writer_of(listed_as, *read);
    reset = (writer.empty() ? river_flows_missing : writer != entry.writer) ? 1 : 0;
    // Nothing tells what the grid means: both readings stay possible. A
    // grid that differs from its manifest is refused before the first step.
    if (read != nullptr && writer.empty() && !river_flows_tell &&
        manifest.mismatch(listed_as, *read).empty()) {
      untold_grid = *read;
      if (manifest.present()) manifest_to_remove = manifest_path;
    }
  }
  comm().broadcast(reset, 0);
  if (!untold_grid.empty())
    diag_entry(*diag, "WARNING: the state names no writer of the grid ", untold_grid,
               " and this run has no channels whose river flows could tell whether a run with "
               "the groundwater model wrote it: it is taken as the release of the groundwater "
               "model (m/s) that such a run left; if a run without the groundwater model wrote "
               "it, it holds the base flow of the soil columns (mm per step), and that water "
               "leaves the balance: then set every value of the grid that is not nodata to 0",
               manifest_to_remove.empty() ? std::string()
                                          : " and remove the state manifest " + manifest_to_remove,
               " before the run (docs/start-of-a-run.md, \"A state that names no writers\")");
  if (reset == 0) return;
  for (int r = baseflow.grid.first_row(); r <= baseflow.grid.last_row(); ++r) {
    if (baseflow.grid[r] == nullptr) continue;
    const cell_ownership::row_test owned = owner.row(r);
    for (int c = 1; c <= ncols; ++c)
      if (owned(c)) baseflow.grid[r][c] = 0;
  }
  const std::optional<std::string>& file = (*store)[baseflow.index].file_name;
  if (rank == 0)
    diag_entry(*diag, "INFO: the state was written by a run without the groundwater model: its grid ",
               file && !file->empty() ? *file : std::string("baseflow"),
               " holds the base flow of the soil columns (mm per step), not the release of the "
               "groundwater model (m/s); the release starts from 0");
}
