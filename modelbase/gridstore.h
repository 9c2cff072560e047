// The one table of named grids that all model objects share. Modules publish
// a grid by registering it under a free index with its file name, grid name and
// write code, and find the grids of other modules by grid name. The write code
// decides which derived grids (sums or means, minima, maxima, vegetation-period
// values) an entry carries; the entry owns those, while the grid and the stack
// it points to belong to the object that registered them.
//
// The look-ups, registration and release are operations of modelobject
// (find_grid, require_grid, require_one_of_3_grids, require_one_of_4_grids,
// register_grid, free_grid_entry), declared in modelobject.h.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "modelbase/matrices.h"
#include "modelbase/state_manifest.h"

class DiagStream;
class modelobject;
class run_files;

constexpr int GRID_STORE_ENTRIES = 1001;  // indices 0 .. 1000; 0 is never used
constexpr int GRID_STORE_FULL = 1000;     // the index that means "no free entry"
constexpr int GRID_STORE_FULL_CODE = 12;  // error code of a full store

// The digits of a write code that the store keeps. Digits above the
// thousands are ignored.
struct write_code_digits {
  int units = 0;
  int tens = 0;
  int min_flag = 0;  // hundreds digit 1 or 3
  int max_flag = 0;  // hundreds digit 2 or 3
  int thousands = 0;
};
write_code_digits split_write_code(unsigned code);

// Vegetation-period state of output by write code. The daily land-use
// update raises flags[output_due] on the table's write day and
// flags[reset_due] on its reset day; output_grid clears them. The three
// grids belong to the settings object; they are looked up at the first
// output that needs them.
struct vegetation_period_state {
  static constexpr int output_due = 0;
  static constexpr int reset_due = 1;
  int flags[2] = {0, 0};
  const grid_matrix* start = nullptr;     // "VegetationStart<layer>"
  const grid_matrix* stop = nullptr;      // "VegetationStop<layer>"
  const grid_matrix* duration = nullptr;  // "VegetationDuration<layer>"
};

// State of output by write code that lives with the entry.
struct write_output_state {
  int accumulation_started = 0;
  int no_level_copy = 0;
  int64_t dated_year = 0;
  int64_t dated_month = 0;
  int64_t dated_day = 0;
  int64_t dated_hour = 0;
  int64_t repeat_counter = 0;
  int64_t period_end_key = -1;  // time key of the step that ended the last day
};

// State of standard grids and their periodic re-reading.
struct standard_grid_state {
  int fill_code = 0;
  double default_value = 0;
  int read_code = 0;
  int write_code_as_read = 0;
  std::string statistics_file_name;
  int statistics_code = 0;
  int period_count = 0;
  std::string unit;
  int step_number = 0;
  int period_counter = 0;
  int step_counter = 0;
  int last_watched = 0;
  char persistent = 0;
  char replaced = 0;
  int duration = 0;
  int steps_since_reread = 0;
  grid_matrix saved_grid;
  std::string dated_name;
};

struct grid_entry {
  grid_matrix* grid = nullptr;    // owned by the registering object
  grid_matrix sum_grid;           // present when the tens digit is not 0
  grid_matrix min_grid;           // present with the minimum flag
  grid_matrix max_grid;           // present with the maximum flag
  stack_matrix* stack = nullptr;  // owned by the registering object
  int levels = 0;
  // An entry without a file name was never registered (or was freed): it is
  // free. An empty file name is a registered entry.
  std::optional<std::string> file_name;
  std::string sum_file_name;
  std::string min_file_name;
  std::string max_file_name;
  std::optional<std::string> grid_name;  // the key of every look-up
  int units = 0;
  int tens = 0;
  int min_flag = 0;
  int max_flag = 0;
  int output_flag = 0;      // output by write code done; cleared at registration
  double step_counter = 0;  // steps accumulated in the derived grids
  int thousands = 0;
  grid_matrix vegetation_grid;  // present when the thousands digit is not 0
  std::string vegetation_file_name;
  vegetation_period_state vegetation;
  // The first file name registered under this index; output by write code
  // builds its file names from it, so a re-registration does not replace it.
  std::optional<std::string> first_file_name;
  int owns_first_file_name = 0;
  // The entry is part of the run's state (a module's state grid or stack,
  // read back by a restart): its plain-name output replaces the file it was
  // read from in place, and the end of the run puts it in place together
  // with the storage content files, or holds it back with them.
  bool state = false;
  // Of a state entry: the section of the module whose values it holds at
  // the end of the run (the module that marked it, unless another writes
  // into it), which the state manifest lists with its file.
  std::string writer;
  // Holds the claims of the entry's outputs by write code until the entry
  // is freed.
  std::shared_ptr<const int> output_claim;
  int derived_first_row = 0;  // rows of the derived grids (this process's share)
  int derived_last_row = 0;

  write_output_state output;
  standard_grid_state standard;
};

class grid_store {
 public:
  grid_store();
  grid_store(const grid_store&) = delete;
  grid_store& operator=(const grid_store&) = delete;

  // Entries 0 .. 1000; any other index throws std::out_of_range.
  grid_entry& operator[](int index);
  const grid_entry& operator[](int index) const;
  static bool valid_index(int index) { return index >= 0 && index < GRID_STORE_ENTRIES; }

  // An entry is free when it has no file name.
  bool is_free(int index) const;
  // The first free entry from index from on, or GRID_STORE_FULL when all of
  // from .. 999 are taken.
  int first_free(int from = 1) const;

  // Called by register_grid for a grid whose units digit is 8, which must be
  // written as soon as it is registered. Output by write code installs it
  // (owner.output_grid(index, 1, 0)); while it is empty such a grid is only
  // registered.
  std::function<void(modelobject& owner, int index)> write_at_registration;

  // ---- files the run reads and writes ----
  // A registered entry claims, in the run's files of the registering object
  // (run_files), the file its grid or stack was read from and the names its
  // output by write code writes whatever the dates (register_grid).
  // The file a grid or stack was read from (read_grid, read_stack), on
  // every process that read it. An entry written by write code under the
  // name it was read from clashes with nothing: a state entry replaces its
  // file in place, any other such output goes to another name (the rule of
  // output_path_sparing_inputs). The files process 0 opened for reading are
  // the run's files' (run_files::note_read).
  void note_read_source(const void* data, const std::string& path);
  const std::string* read_source_of(const void* data) const;

  // Marks the entry index as a part of the run's state (grid_entry::state),
  // written by the module of section writer; the file its grid or stack was
  // read from may then be replaced by its own output.
  void mark_state(int index, const std::string& writer);
  // Whether the file read_path was read by a state entry.
  bool read_as_state(const std::string& read_path) const;
  // The state entries that their output by write code writes under their
  // plain names, in entry order: their first file names (before the output
  // directory) and their writers; no path.
  std::vector<named_state_file> state_outputs() const;
  // The files the state entries were read from (as opened), each under the
  // entry's first file name, in entry order.
  std::vector<named_state_file> state_files_read() const;

 private:
  std::vector<grid_entry> entries_;
  std::map<const void*, std::string> read_sources_;
  std::vector<std::string> state_sources_;  // files read by state entries
};

// The path an output meant for path is written to. That is path itself,
// unless it names a file the run read (files, run_files::note_read) that no
// state entry of store read; such an
// output goes into the output directory under path's base name instead,
// with a WARNING naming both paths. Where the output folder is the input
// folder, that name is the input again, and the output goes to the base name
// with ".out" appended (a result is not dropped). Empty, with a WARNING,
// when both names are files the run read: nothing is written. The file of a
// state entry is replaced in place: the output that replaces it is that
// entry's own (set-up refuses any other output onto a file the run reads).
// Without a store no entry is a state entry.
std::string output_path_sparing_inputs(DiagStream& diag, run_files& files, const grid_store* store,
                                       const std::string& path,
                                       const std::string* output_directory);
