// What the module fixtures share: a captured diagnostics stream, a scratch
// folder that is the working directory while the fixture lives (modules
// write "modell_<rank>.log" and some grids there), an empty grid store and
// the settings of a grid of one zone whose rows each process holds whole.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "modelbase/gridstore.h"
#include "modelbase/settings_context.h"
#include "support/test_support.h"

struct module_fixture_base {
  // A grid of rows x cols cells; the process's own band ends at last_row.
  // The control file is control_name in the scratch folder.
  module_fixture_base(int rows, int cols, int last_row, double cellsize,
                      const std::string& control_name_in)
      : control_name(control_name_in) {
    strips.assign(static_cast<size_t>(rows) + 1, row_strip{1, cols});
    strips[0] = row_strip{0, -1};
    settings.control_file = cd.dir.file(control_name);
    settings.zone_table = zone_table_view{&zone_index, &zones, 1, 1};
    settings.strips = &strips;
    settings.ncols = cols;
    settings.nrows = rows;
    settings.first_row = 1;
    settings.last_row = last_row;
    settings.cellsize = cellsize;
  }

  // Writes the control file; "@DIR@" in text stands for the scratch folder.
  void write_control(std::string text) {
    for (size_t at = text.find("@DIR@"); at != std::string::npos; at = text.find("@DIR@"))
      text.replace(at, 5, cd.dir.path());
    cd.dir.write(control_name, text);
  }

  std::string control_name;
  captured_diag cd;
  struct working_folder {
    std::filesystem::path before = std::filesystem::current_path();
    explicit working_folder(const std::string& dir) { std::filesystem::current_path(dir); }
    ~working_folder() { std::filesystem::current_path(before); }
    working_folder(const working_folder&) = delete;
    working_folder& operator=(const working_folder&) = delete;
  } cwd{cd.dir.path()};
  grid_store store;
  std::vector<int> zone_index{0, 1};
  std::vector<zone_record> zones = std::vector<zone_record>(2);
  std::vector<row_strip> strips;
  settings_context settings;
};
