// The state the unsaturated zone writes at the end of a run is one set: its
// state grids and stacks (those readgrid 1 reads) and the storage content
// file of every process. A restart reads its state from such a set; where
// the run's end would replace a file the run read, the files read are spared
// (their output goes to another name), and then every other file of the set
// is spared as well: otherwise the plain names would hold the state of two
// runs (readgrid 2 reads only the groundwater distance), and a later restart
// would start from that mix without a word.
#include <climits>
#include <string>
#include <vector>

#include "modelbase/gridfile_mpi.h"
#include "modelbase/gridstore.h"
#include "modelbase/textutil.h"
#include "soilwater/unsatzon.h"
#include "submodel/storage_content_file.h"

void unsatzonmodellklasse::keep_state_whole() {
  if (flow_control <= 0 || store == nullptr) return;
  using gf = unsatzon_grid_file;
  std::vector<const grid_file*> files;
  for (const gf f :
       {gf::theta, gf::hgeo, gf::hh, gf::gwstand, gf::gwlevel, gf::gwtheta, gf::deltagw})
    files.push_back(&params.grid_files[static_cast<size_t>(f)]);
  if (own.count("ponding_storage") != 0)
    files.push_back(&params.grid_files[static_cast<size_t>(gf::pond)]);
  if (own.count("Soil_Temperature_Stack") != 0) files.push_back(&params.temperature_stack);

  // The places the run's end writes to: a grid without write code is not
  // written, and a grid's state goes under its plain name.
  std::vector<std::string> targets;
  for (const grid_file* f : files) {
    if (f->write_code == 0 || f->name.empty()) continue;
    std::string path = f->name;
    if (output_directory != nullptr) prefix_directory(*output_directory, path);
    targets.push_back(path);
  }
  if (!params.storage_file_name.empty())
    targets.push_back(state_file_path(output_directory, params.storage_file_name));

  std::string read_path;
  for (const std::string& target : targets)
    if (const std::string* read = store->read_file_named_by(target);
        read != nullptr && store->kept_for(target) == nullptr) {
      read_path = *read;
      break;
    }
  // The lowest process that read a file of the set names it for all.
  const int reader = comm().all_min(read_path.empty() ? INT_MAX : rank);
  if (reader == INT_MAX) return;
  broadcast_string(comm(), read_path, reader);
  for (const std::string& target : targets) store->note_state_kept(target, read_path);
}
