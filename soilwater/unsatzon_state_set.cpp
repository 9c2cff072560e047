// The state the unsaturated zone carries from one run to the next is one
// set: its state grids and stacks (those readgrid 1 reads back), the storage
// content file of every process (where the routing, the surface routing and
// the snow module keep their sections too) and, beside them, the manifest
// that lists each of these files as the end of a run left it. A restart
// reads its state from the names that end wrote; it first compares the
// files it is about to read with the manifest, so that a state of which one
// file stems from another run (a rename that failed, a crash between two
// renames, a file copied in later) is refused instead of read as a mix.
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

// A state grid or stack by its grid name and the file it is read from and
// written to.
struct state_grid {
  const char* grid_name;
  const grid_file* file;
  bool read_with_groundwater_distance;  // readgrid 2 reads it as well
};

std::vector<state_grid> state_grids_of(const unsatzon_parameters& p, bool heat, bool pond) {
  using gf = unsatzon_grid_file;
  auto file = [&p](gf f) { return &p.grid_files[static_cast<size_t>(f)]; };
  std::vector<state_grid> grids = {{"theta", file(gf::theta), false},
                                   {"geodetic_heads", file(gf::hgeo), false},
                                   {"hydraulic_heads", file(gf::hh), false}};
  if (heat) grids.push_back({"Soil_Temperature_Stack", &p.temperature_stack, false});
  grids.push_back({"groundwater_distance", file(gf::gwstand), true});
  grids.push_back({"groundwater_level", file(gf::gwlevel), false});
  grids.push_back({"Theta_in_GWLEVEL", file(gf::gwtheta), false});
  grids.push_back({"baseflow", file(gf::deltagw), false});
  if (pond) grids.push_back({"ponding_storage", file(gf::pond), true});
  return grids;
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

}  // namespace

void unsatzonmodellklasse::check_state_manifest() {
  if (flow_control <= 0) return;
  // What this run reads of the state: the grids and stacks by readgrid (on
  // process 0, which opens every one of them), the storage content file of
  // each process when any module reads its section.
  const bool all_grids = (readgrid & ~2) == 1;
  const bool distance_only = readgrid == 2;
  const bool storage = readgrid != 0 && readgrid != 2 && readgrid != 4;
  if (!all_grids && !distance_only && !storage) return;

  const std::string base = storage_base_name(params.storage_file_name, rank);
  const state_manifest manifest(state_file_path(input_directory, state_manifest_name(base)));
  file_failure mine;
  auto refuse = [&](const std::string& path, const std::string& reason) {
    if (mine.code != 0) return;
    mine.code = STATE_MISMATCH_CODE;
    mine.text = "the state file " + path + " is not the file that the state manifest " +
                manifest.path() + " lists (" + reason +
                "): the state there mixes files of two runs, and a restart from it is refused";
  };
  if (manifest.present() && !manifest.error().empty()) {
    mine = {STATE_MISMATCH_CODE,
            "the state manifest " + manifest.path() + " cannot be read: " + manifest.error()};
  } else if (manifest.present()) {
    if (rank == 0)
      for (const state_grid& g :
           state_grids_of(params, params.heat_flow_control > 0, params.pond_switch == 1))
        if (all_grids || g.read_with_groundwater_distance) {
          const std::string path = in_directory(input_directory, g.file->name);
          const std::string reason = manifest.mismatch(g.file->name, path);
          if (!reason.empty()) refuse(path, reason);
        }
    if (storage) {
      const std::string& own_name = params.storage_file_name;
      const std::string path = state_file_path(input_directory, own_name);
      // Every process writes its storage content file at each run's end:
      // one that the manifest does not list, beside others it does, was
      // left by a run with more processes.
      if (!manifest.lists(own_name) && manifest.lists_any_beginning_with(base + "_")) {
        if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
          std::fclose(f);
          refuse(path, "it is not among the storage content files that the state consists of");
        }
      }
      const std::string reason = manifest.mismatch(own_name, path);
      if (!reason.empty()) refuse(path, reason);
    }
  }
  const file_failure agreed = agreed_failure(comm(), mine);
  if (agreed.code == 0) return;
  diag_entry(*diag, "FATAL: ", agreed.text);
  if (manifest.error().empty())
    diag_entry(*diag, "INFO: to start from these files as they are, remove ", manifest.path());
  throw agreed.code;
}

void unsatzonmodellklasse::declare_state() {
  if (flow_control <= 0 || store == nullptr) return;
  for (const state_grid& g :
       state_grids_of(params, params.heat_flow_control > 0, params.pond_switch == 1)) {
    const auto found = own.find(g.grid_name);
    if (found != own.end() && found->second.index > 0) store->mark_state(found->second.index);
  }
  // The storage content files of every process, read and written: every
  // process refuses an output onto any of them.
  const std::string base = storage_base_name(params.storage_file_name, rank);
  const bool reads_storage = readgrid != 0 && readgrid != 2 && readgrid != 4;
  for (int r = 0; r < process_count; ++r) {
    const std::string of_process = storage_name_for_rank(base, r);
    claim_file(state_file_path(output_directory, of_process), "storage content file", true);
    if (reads_storage)
      claim_file(state_file_path(input_directory, of_process), "storage content file", false);
  }
  claim_file(state_file_path(output_directory, state_manifest_name(base)), "state manifest", true);
  const bool reads_grids = (readgrid & ~2) == 1 || readgrid == 2;
  if (reads_grids || reads_storage)
    claim_file(state_file_path(input_directory, state_manifest_name(base)), "state manifest", false);
}

state_files_at_end unsatzonmodellklasse::state_at_end() const {
  state_files_at_end files;
  if (flow_control <= 0 || store == nullptr) return files;
  const std::string base = storage_base_name(params.storage_file_name, rank);
  files.manifest_path = state_file_path(output_directory, state_manifest_name(base));
  for (const std::string& file_name : store->state_output_names())
    files.grids.push_back({file_name, in_directory(output_directory, file_name)});
  files.storage.push_back(
      {params.storage_file_name, state_file_path(output_directory, params.storage_file_name)});
  return files;
}
