// File and MPI side of the unsaturated zone's output preparation (see
// unsatzon_statistics.h): control-cell files, the model log and the sums of
// the start report.
#include <cerrno>

#include "modelbase/diagstream.h"
#include "modelbase/model_log.h"
#include "modelbase/modelobject.h"
#include "modelbase/outputfile.h"
#include "soilwater/unsatzon_statistics.h"

namespace {

double sum_at_zero(const communicator& comm, double value) {
  double total = 0;
  comm.sum_to(&value, &total, 1, 0);
  return total;
}

}  // namespace

soil_water_sums reduce_soil_water_sums(const communicator& comm, const soil_water_sums& own) {
  soil_water_sums total;
  total.nu = sum_at_zero(comm, own.nu);
  total.wu = sum_at_zero(comm, own.wu);
  total.ng = sum_at_zero(comm, own.ng);
  total.wg = sum_at_zero(comm, own.wg);
  return comm.rank() == 0 ? total : own;
}

void create_control_cell_files(DiagStream& diag, run_files& run,
                               const std::vector<control_cell_target>& files,
                               int row, int col, int layer_count, int vegetation_layers) {
  for (const control_cell_target& target : files) {
    const std::string header =
        control_cell_header(target.file, row, col, layer_count, vegetation_layers);
    // The entry's words are fixed; the file and the reason follow on a line of their own.
    if (!run.write_whole_file(target.name, "control cell file", header))
      fail_fatal(diag, 62, control_cell_open_error(target.file), "\n", target.name,
                 errno_text(errno));
  }
}

void append_model_log(run_files& files, DiagStream& diag, const std::string& directory, int rank,
                      const std::string& text) {
  model_log log(files, diag, rank, directory, "a+");
  log.write(text);
  log.close();
}
