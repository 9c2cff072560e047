// The staged set-up of the global settings, the hand-over to the
// application and what the settings object does for the rest of the run:
// statistics of its grids, the sub-step count, the accessors and the release.
#include "settings/defltuzr.h"

#include <mpi.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "modelbase/diagstream.h"
#include "modelbase/gridoutput.h"
#include "modelbase/gridstore.h"
#include "modelbase/textutil.h"

namespace {

// Stages of init_step; the call after the last one closes the control file
// and reports done.
constexpr int FINAL_STAGE = 23;

}  // namespace

// Nothing is read here. The body runs under run_constructor_body, which reports through status,
// and stage_counter 0 makes the first init_step call start with stage 0.
defaultini::defaultini(unsigned& status, DiagStream* diag_stream,
                       const std::string& control_file_name, statistics_registry* shared_registry,
                       int shared_registry_size, int mode, grid_store* shared_store,
                       const communicator& comm, run_files* files)
    : settings_context_holder(comm, files),
      modelobject(diag_stream, control_file_name, run_context),
      registry(shared_registry),
      registry_size(shared_registry_size) {
  // Output by write code is installed only when a grid store is handed in.
  run_constructor_body(status, [&] {
    write_source_banner(*diag, "defltuzr", __DATE__, __TIME__);
    name = "defaults";
    soil_model_mode = mode;
    store = shared_store;
    // Grids with units digit 8 are written when they are registered.
    if (store != nullptr) install_output_by_write_code(*store);
    given_name = control_file_name;
    stage_counter = 0;
  });
}

void defaultini::write_progress_label(const char* label) { diag_entry(*diag, label); }

void defaultini::close_control_file() {
  // The stream is released from control before fclose, so control no longer holds it even when
  // closing fails. A failure is fatal and names errno.
  if (std::fclose(control.release()) != 0)
    fail_fatal(*diag, 11, "error closing ", control_path, errno_text(errno));
}

// Each call runs one stage and always returns 0. Stage 23 closes the control file, which leaves
// the counter at 24, above FINAL_STAGE, and sets done. Any later call only sets done again.
int defaultini::init_step(bool& done) {
  if (stage_counter > FINAL_STAGE) {
    done = true;
    return 0;
  }
  run_stage();
  if (stage_counter > FINAL_STAGE) done = true;
  return 0;
}

// Stages 15 and 21 set the counter themselves and return before the increment at the end, which
// leads to the same next stage as a break would.
void defaultini::run_stage() {
  switch (stage_counter) {
    case 0:
      stage_copy_and_base_settings();
      break;
    case 1:
      // The stage-0 name becomes the path of the control file. On ranks other than 0 this is the
      // given name with a suffix added.
      control_path = control_name;
      if (!open_control_file())
        fail_fatal(*diag, 28, "error opening ", control_name, errno_text(errno));
      read_standard_grids();
      break;
    case 2:
      read_model_time();
      // end_key is built from the end date that read_model_time has just read.
      end_key = time_key(end_year, end_month, end_day, end_hour);
      break;
    case 3:
      read_multilayer_landuse(soil_model_mode);
      read_landuse_table(soil_model_mode);
      break;
    case 4:
      read_soil_table(soil_model_mode);
      break;
    case 5:
      // The switch is cleared before the table is read, and stage 15 later decides by it whether
      // the irrigation codes are checked.
      irrigation_switch = 0;
      read_irrigation_table();
      read_radiation_correction_flow_control();
      // After stage 5 all tables are in. The stages from 6 onwards work on grids.
      close_control_file();
      break;
    case 6:
      stage_zone_grid_and_division();
      break;
    case 7:
      stage_zone_table_and_distribution();
      break;
    case 8:
      stage_standard_grids();
      break;
    case 9: {
      const int index = find_grid("RelCellArea");
      // Without a grid named RelCellArea, rel_cell_area stays null. The zonal statistics receive
      // it as it is.
      rel_cell_area = index > 0 ? (*store)[index].grid : nullptr;
      break;
    }
    case 10:
      make_cell_size_grids();
      break;
    case 11:
      make_coordinate_grids();
      break;
    case 12:
      // The elevation is always store entry 2. grid_maximum is collective, so every process must
      // run this stage.
      elevation_grid = (*store)[2].grid;
      max_elevation = grid_maximum(2);
      break;
    case 13:
      stage_landuse_layers();
      break;
    case 14:
      // The multilayer parameter grids are made only when a landuse grid is registered.
      if (find_grid("landuse") > 0) {
        write_progress_label("generateMultiLayerParameterGrids...");
        generateMultiLayerParameterGrids(vegetation.layer_count());
        write_progress_label("...ok");
      }
      break;
    case 15:
      stage_counter = 16;
      // With the switch at 0, the irrigation table pointer is dropped. export_settings then hands
      // none over.
      if (irrigation_switch != 0) {
        write_progress_label("check_irrig_Codes");
        const int index = find_grid("irrigation_codes");
        if (index > 0) check_irrig_Codes(index);
        write_progress_label("...ok");
      } else {
        irrigation_table = nullptr;
      }
      return;
    case 16:
      write_progress_label("check_SOIL_Codes...");
      check_SOIL_Codes(find_grid("soil_types"));
      write_progress_label("...ok");
      break;
    case 17:
      // Only soil model mode 1 makes these grids.
      if (soil_model_mode == 1) {
        write_progress_label("make_nFK_kWert_and_Na...");
        make_nFK_kWert_and_Na();
        write_progress_label("...ok");
      }
      break;
    case 18:
      write_progress_label("make_Slope_and_Aspect...");
      make_Slope_and_Aspect();
      write_progress_label("...ok");
      break;
    case 19:
      write_progress_label("check_ice_firn_grid...");
      check_ice_firn_grid();
      write_progress_label("...ok");
      break;
    case 20:
      write_progress_label("MakeRegionWeightGrids...");
      MakeRegionWeightGrids();
      write_progress_label("...ok");
      break;
    case 21:
      stage_counter = 22;
      return;
    case 22:
      write_progress_label("GetCouplingParameters...");
      GetCouplingParameters();
      write_progress_label("...ok");
      break;
    default:
      // This is the last stage, FINAL_STAGE. It closes the control file and sets report_interval
      // to 1.
      close_control_file();
      report_interval = 1;
      break;
  }
  ++stage_counter;
}

void defaultini::stage_copy_and_base_settings() {
  control_name = given_name;
  // Only rank 0 passes the given file through compile_symbols. The barrier keeps every rank from
  // reading base settings until that call has returned on rank 0.
  if (rank == 0)
    compile_symbols(given_name, control_name);
  else
    control_name = given_name + ".$$$";
  MPI_Barrier(comm().handle());
  read_base_settings(control_name);
  hold_output_folder();
  min_to_int_end = base.min_to_int_end;
  // hour_shift is the same offset in hours. For example, 30 minutes give 0.5.
  hour_shift = base.min_to_int_end / 60.0;
}

void defaultini::hold_output_folder() {
  const std::string folder = output_dir ? *output_dir : std::string();
  constexpr int DETAIL_TEXT = 512;  // [characters]
  char detail[DETAIL_TEXT] = {};
  int outcome = static_cast<int>(output_folder_lock::outcome::taken);
  // Only rank 0 tries to take the folder. The outcome and the reason are then broadcast, so every
  // rank stops or goes on alike.
  if (rank == 0) {
    std::string why;
    // Held by the run's files until they go, after the state files of the
    // run's end are in place; what a killed run left there goes.
    const output_folder_lock::outcome found = files().hold_output_folder(folder, why);
    outcome = static_cast<int>(found);
    // snprintf cuts a longer reason to DETAIL_TEXT - 1 characters and always ends the text.
    std::snprintf(detail, sizeof detail, "%s", why.c_str());
  }
  comm().broadcast(outcome, 0);
  comm().broadcast(detail, DETAIL_TEXT, 0);
  const std::string shown = folder.empty() ? std::string("the working directory") : folder;
  // taken returns quietly, in_use and unusable stop the run, and not_held falls through to a
  // warning.
  switch (static_cast<output_folder_lock::outcome>(outcome)) {
    case output_folder_lock::outcome::taken:
      return;
    case output_folder_lock::outcome::in_use:
      fail_fatal(*diag, 28, "the output folder ", shown, " is in use by ", detail,
                 " (lock file ", OUTPUT_LOCK_NAME,
                 "): two runs writing into one folder would mix their outputs");
    case output_folder_lock::outcome::unusable:
      diag_entry(*diag, "FATAL: the lock file ", OUTPUT_LOCK_NAME, " of the output folder ",
                 shown, " cannot be taken for this run: ", detail);
      fail_fatal(*diag, 28,
                 "it may hold the folder for another run; remove it once no run uses the folder");
    case output_folder_lock::outcome::not_held:
      break;
  }
  // A folder that takes no file takes no output of another run either, and
  // a file system without locks cannot hold it.
  diag_entry(*diag, "WARNING: the output folder ", shown,
             " is not held for this run: error creating the lock file ", OUTPUT_LOCK_NAME, ": ",
             detail);
}

void defaultini::stage_landuse_layers() {
  const int index = find_grid("landuse");
  // Without a landuse grid, the layer list is dropped and no codes are checked.
  if (index <= 0) {
    vegetation.drop_layer_list();
    return;
  }
  check_landuse_codes(index);
  // With a multilayer table, per-layer grids are made. Otherwise the landuse grid itself serves as
  // the only layer.
  if (settings().multilayer_table != nullptr)
    make_landuse_layer_grids();
  else
    vegetation.take_single_layer(index);
}

// ---- statistics of the settings grids ----

void defaultini::setup_zonal_statistics() {
  grid_store& s = *store;
  claim_input_files();
  // Entries 2 to registered_grids + 2 are inclusive. Only grids that name a statistics file get a
  // statistic.
  for (int i = 2; i <= registered_grids + 2; ++i) {
    std::string& statistics_file = s[i].standard.statistics_file_name;
    if (statistics_file.empty()) continue;
    std::vector<zone_record> records = checked_array<zone_record>(zone_count + 1U, 1);
    // Each statistic gets its own copy of the code, share and weight of zones 0 to zone_count.
    for (int z = 0; z <= zone_count; ++z) {
      const zone_record& zone = zones_table.records[static_cast<size_t>(z)];
      records[static_cast<size_t>(z)].code = zone.code;
      records[static_cast<size_t>(z)].share = zone.share;
      records[static_cast<size_t>(z)].weight = zone.weight;
    }
    // The records stay in statistic_zones, and moving the vector keeps its buffer. kept.data()
    // therefore stays valid until release clears them.
    std::vector<zone_record>& kept = statistic_zones[i] = std::move(records);
    int status = 0;
    auto statistic = std::make_unique<zonalstatistic>(
        status, diag, registry, registry_size, rel_cell_area, nrows, ncols, kept.data(),
        zone_count, s[i].standard.statistics_code, 5, statistics_file, output_directory, 0,
        nullptr, comm());
    // A nonzero status from the statistic's constructor is thrown as an int before any header is
    // written.
    if (status != 0) throw status;
    statistic->write_header(s[i].grid_name.value_or(std::string()), "(default)", registry,
                            registry_size);
    statistics[i] = std::move(statistic);
  }
}

void defaultini::claim_input_files() {
  // With no registry nothing is claimed. That is also the case when the constructor received a
  // null registry.
  if (registry == nullptr) return;
  run_files& registry_files = registry->files();
  registry_files.claim_or_fail(*diag, given_name, "control file", false);
  registry_files.claim_or_fail(*diag, control_name, "substituted copy of the control file", false);
  const grid_store& s = *store;
  for (int i = 1; i <= registered_grids + 2; ++i) {
    // Entries 1 and 2 are always claimed. Later entries are claimed only if their read code is
    // above 0.
    if (i > 2 && s[i].standard.read_code <= 0) continue;
    std::string path = s[i].file_name.value_or(std::string());
    if (input_directory != nullptr) prefix_directory(*input_directory, path);
    const std::string what = "grid file of " + s[i].grid_name.value_or(std::string());
    registry_files.claim_or_fail(*diag, path, what, false);
  }
}

void defaultini::clear_grid_statistics() {
  for (auto& [index, statistic] : statistics) statistic->clear_step_sums();
}

void defaultini::add_grid_statistics() {
  const grid_store& s = *store;
  const grid_matrix& zone = *zone_grid;
  const std::vector<int>& code_index = zones_table.code_to_index;
  for (auto& [index, statistic] : statistics) {
    const grid_matrix& grid = *s[index].grid;
    // Every row is scanned within its zone strip. A cell counts only if mpi_regions gives it to
    // this rank and it lies inside the zone grid.
    for (int r = 1; r <= nrows; ++r) {
      const row_strip& span = zones_table.strips[static_cast<size_t>(r)];
      for (int c = span.first; c <= span.last; ++c) {
        if (static_cast<int>((*mpi_regions)[r][c]) != rank || zone[r][c] == nodata) continue;
        // A hole of the grid (not filled) is no value: it stays out of the means.
        if (grid[r][c] == nodata) continue;
        // The cell's zone by the rule the ranking used.
        int zone_code = 0;
        // The zone code is turned into a statistics index through code_to_index.
        zone_code_of(zone[r][c], zone_code);
        statistic->add_value(r, c, code_index[static_cast<size_t>(zone_code)], grid[r][c], 1.0);
      }
    }
  }
}

void defaultini::complete_grid_statistics(int64_t hour, int64_t day, int64_t month,
                                          int64_t year) {
  for (auto& [index, statistic] : statistics) statistic->complete_step(year, month, day, hour, 1);
}

void defaultini::flush_grid_statistics() {
  for (auto& [index, statistic] : statistics) statistic->write_rows();
}

// ---- hand-over ----

const settings_context& defaultini::export_settings() {
  // Scalars are copied, and tables and lists go over as pointers into this object. Those pointers
  // stay valid until release resets the members and run_context.
  settings_context& c = run_context;
  c.control_file = control_name;
  c.given_control_file = given_name;
  c.output_control = base.output_control;
  c.radius_warnings = base.radius_warnings;
  c.discharge_unit = base.discharge_unit;
  c.min_to_int_end = base.min_to_int_end;
  c.write_ascii_grids = write_ascii_grids;
  c.write_double_grids = write_double_grids;
  c.input_directory = input_directory;
  c.output_directory = output_directory;
  c.latitude = base.latitude;
  c.longitude = base.longitude;
  c.reference_meridian = base.reference_meridian;
  c.time_shift = base.time_shift;
  c.meteo_count = base.meteo_count;
  c.meteo_names = base.meteo_names;
  c.selected_codes = base.selected_codes;
  c.registered_grids = registered_grids;

  c.zone_table = zone_table_view{&zones_table.code_to_index, &zones_table.records,
                                 zones_table.zone_count, zones_table.max_zone_code};
  c.strips = &zones_table.strips;
  c.region_table = region_table_view{&derived.region_ranks(), &derived.region_centroids(),
                                     derived.region_count(), derived.highest_region_code()};

  c.ncols = ncols;
  c.nrows = nrows;
  c.first_row = first_row;
  c.last_row = last_row;
  c.xllcorner = xllcorner;
  c.yllcorner = yllcorner;
  c.cellsize = cellsize;
  c.nodata = nodata;

  c.start_date = model_date{start_year, start_month, start_day, start_hour};
  c.end_date = model_date{end_year, end_month, end_day, end_hour};

  // The land-use, soil and multilayer tables are in since they were read.
  c.irrigation_table = soil_model_mode == 2 ? irrigation_table : nullptr;

  c.cells_per_process = &cell_counts;
  c.halo_send = &halo_send_list;
  c.halo_receive = &halo_receive_list;
  return c;
}

int defaultini::read_substeps() {
  // The control file is opened again and closed before returning, so this can be called after the
  // staged set-up has closed it.
  if (!open_control_file())
    fail_fatal(*diag, 28, "Error opening ", control_path, errno_text(errno));
  // The default is 1 when the section is missing.
  substeps = 1;
  if (seek_section("[soil_surface_groundwater_substeps]", false)) {
    // If a number is glued to other text it is refused first. If no count is read at all, the
    // control file error follows.
    if (scan_one(control_file(), substeps) != 1) {
      refuse_glued_number(control_file(), "sub step counter",
                          "[soil_surface_groundwater_substeps]");
      fail_control_file("sub step counter from [soil_surface_groundwater_substeps] not found", "");
    }
    // 0 would never step the soil, surface and groundwater (the water of
    // every step would vanish); more than a second's sub-step of a daily
    // step only makes the run endless.
    if (substeps < 1 || substeps > MAX_SUBSTEPS)
      fail_fatal(*diag, 17, "[soil_surface_groundwater_substeps] of ", control_path,
                 ": the sub-step count ", substeps, " must be a whole number from 1 to ",
                 MAX_SUBSTEPS);
  }
  close_control_file();
  return substeps;
}

// ---- grids ----

void defaultini::check_ice_firn_grid() {
  const grid_store& s = *store;
  // The scan stops at the first entry with no file name or at GRID_STORE_FULL. The INFO line
  // reports the position where it stopped.
  int i = 1;
  for (; i < GRID_STORE_FULL; ++i) {
    if (!s[i].file_name) break;
    if (s[i].grid_name.value_or(std::string()) == "ice_firn") {
      ice_firn_grid = s[i].grid;
      return;
    }
  }
  diag_entry(*diag, "INFO: ice-grid not found in memory (at position ", i, ")");
}

double defaultini::grid_maximum(int index) {
  const grid_matrix* grid = (*store)[index].grid;
  // A process with no grid or no strips contributes nodata. So does any process whose cells are
  // all below nodata.
  double local = nodata;
  if (grid != nullptr && strips != nullptr) {
    for (int r = first_row; r <= last_row; ++r) {
      const row_strip& span = (*strips)[static_cast<size_t>(r)];
      for (int c = span.first; c <= span.last; ++c)
        if ((*grid)[r][c] > local) local = (*grid)[r][c];
    }
  }
  double maximum = local;
  // The reduction goes to rank 0 and the broadcast hands the result to every rank. All ranks must
  // call this function.
  MPI_Reduce(&local, &maximum, 1, MPI_DOUBLE, MPI_MAX, 0, comm().handle());
  MPI_Bcast(&maximum, 1, MPI_DOUBLE, 0, comm().handle());
  return maximum;
}

double defaultini::get_max_elevation() { return max_elevation; }

// ---- per-step output of the settings grids: settings/defltuzr_stepoutput.cpp ----

// ---- class tables ----

void defaultini::read_multilayer_landuse(int mode) {
  const bool present = ::read_multilayer_landuse(*this, mode, multilayer_entries);
  // Without a multilayer table the context pointer is null. stage_landuse_layers checks that
  // pointer.
  run_context.multilayer_table = present ? &multilayer_entries : nullptr;
}

void defaultini::read_landuse_table(int mode) {
  ::read_landuse_table(*this, mode, landuse_entries);
  run_context.landuse_table = &landuse_entries;
}

void defaultini::complete_soil_table(const std::optional<soil_table_completion>& completion) {
  ::complete_soil_table(soil_entries, completion);
}

void defaultini::read_soil_table(int mode) {
  ::read_soil_table(*this, mode, soil_entries);
  run_context.soil_table = &soil_entries;
}

// ---- operations of the parts ----

void defaultini::make_landuse_layer_grids() { vegetation.make_landuse_layer_grids(); }

void defaultini::generateMultiLayerParameterGrids(int layers) {
  vegetation.generate_parameter_grids(layers);
}

void defaultini::update_landuse_parameters(int64_t hour, int64_t day, int64_t month, int64_t year,
                                           int dt_minutes) {
  vegetation.update_landuse_parameters(hour, day, month, year, dt_minutes);
}

void defaultini::make_cell_size_grids() { derived.make_cell_size_grids(); }
void defaultini::make_coordinate_grids() { derived.make_coordinate_grids(); }
void defaultini::make_Slope_and_Aspect() { derived.make_slope_and_aspect(); }
void defaultini::MakeRegionWeightGrids() { derived.make_region_weight_grids(); }
void defaultini::rank_region_grid(int region_index) { derived.rank_region_grid(region_index); }
void defaultini::compute_region_weights() { derived.compute_region_weights(); }

double defaultini::fill_from_neighbours(int row, int col, grid_matrix& grid, int& used) {
  return derived.fill_from_neighbours(row, col, grid, used);
}

void defaultini::init_spinup(int& spinup_switch_out, int& pre_spinup, int& repeat_count,
                             std::vector<hru_entry>& hru_list_out) {
  diag_entry(*diag, "DEBUG: Creating HRUs");
  // rank and process_count are read again before the units are made.
  MPI_Comm_rank(comm().handle(), &rank);
  MPI_Comm_size(comm().handle(), &process_count);
  spinup.read_and_make_units(spinup_switch_out, pre_spinup, repeat_count, hru_list_out);
  run_context.spinup_switch = spinup_switch_out;
  run_context.hru_list = &hru_list_out;
}

void defaultini::GetCouplingParameters() {
  control_path = control_name;
  coupling.read_settings();
}

bool defaultini::coupling_active() { return coupling.active(); }
std::string defaultini::get_semaphore_file() { return coupling.values().semaphore_file; }
std::string defaultini::get_semaphore_target_file() {
  return coupling.values().semaphore_target_file;
}
std::string defaultini::get_semaphore_content() { return coupling.values().semaphore_content; }
int64_t defaultini::get_wait_interval() { return coupling.values().wait_interval; }
char defaultini::get_coupling_interval() { return coupling.values().interval; }
int defaultini::get_external_time_step() { return coupling.values().external_time_step; }
bool defaultini::has_external_gw_table() { return coupling.has_external_gw_table(); }

void defaultini::resolve_coupling_names(statistics_registry* shared_registry,
                                        int shared_registry_size) {
  // The registry handed in here replaces the one from the constructor for later use, as well as
  // for the coupling.
  registry = shared_registry;
  registry_size = shared_registry_size;
  coupling.resolve_names(shared_registry, shared_registry_size);
}

void defaultini::read_coupling_input(int64_t year, int64_t month, int64_t day, int64_t hour) {
  coupling.read_input(year, month, day, hour);
}

void defaultini::accumulate_coupling_output() { coupling.accumulate_output(); }

void defaultini::write_coupling_output(int64_t day, int64_t month, int64_t year, bool day_flag,
                                       bool month_flag, bool year_flag) {
  coupling.write_output(day, month, year, day_flag, month_flag, year_flag);
}

// ---- release ----

void defaultini::release() {
  coupling.release();
  vegetation.release();
  irrigation_entries.clear();
  soil_type_grid = nullptr;
  available_soil_moisture_index = 0;
  hydraulic_conductivity_index = 0;
  fillable_porosity_index = 0;
  irrigation_table = nullptr;
  landuse_entries.clear();
  soil_entries.clear();
  multilayer_entries.clear();
  readgrid_codes.clear();
  // Each statistic is released before the map drops it. Its zone copies are cleared after it.
  for (auto& [index, statistic] : statistics) statistic->release();
  statistics.clear();
  statistic_zones.clear();
  if (store != nullptr) {
    // Only entries up to registered_grids + 2 that also lie below GRID_STORE_FULL are reset and
    // freed.
    for (int i = 1; i <= registered_grids + 2 && i < GRID_STORE_FULL; ++i) {
      grid_entry& entry = (*store)[i];
      entry.standard = standard_grid_state();
      free_grid_entry(i);
    }
  }
  grids.clear();
  stacks.clear();
  division = mpi_division();
  zones_table = zone_table();
  zones = nullptr;
  zone_index = nullptr;
  strips = nullptr;
  mpi_regions = nullptr;
  mpi_helper = nullptr;
  halo_send = nullptr;
  halo_receive = nullptr;
  rel_cell_area = nullptr;
  derived.release();
  input_directory = nullptr;
  output_directory = nullptr;
  input_dir.reset();
  output_dir.reset();
  // Nothing it pointed at is left.
  run_context = settings_context();
  modelobject::release();
}
