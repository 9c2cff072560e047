// unsatzonmodellklasse: soil-water movement in the soil columns by the
// Richards equation with heat transfer and frozen soil, and the runoff of
// every subbasin. When active, the module ranks
// the zones of its own zone grid "zonegrid_soilmodel", whose table
// irrigation, groundwater and routing read in place of the settings' one,
// reads its sections "[unsatzon_model]", "[heat_transfer]",
// "[unsatzon_tuning]" and "[permafrost]", links the grids of other modules,
// publishes its own grids and stacks with the starting soil state
// (unsatzon_setup.cpp), and builds its statistics, control-cell files,
// glacier records and start report (unsatzon_outputs.cpp). Its second
// set-up phase (unsatzon_tracers.cpp) builds the travel-time zones, tracers,
// river links and runoff records with the first base flow; the services
// outside the step are in unsatzon_services.cpp. Its sub-step
// (unsatzon_step.cpp) runs the soil columns and adds the runoff to the
// travel-time zones; its end of step (unsatzon_end_step.cpp) forms the
// runoff of every subbasin.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "modelbase/state_manifest.h"
#include "modelbase/zonalstat.h"
#include "soilwater/soilcolumn_heat.h"
#include "soilwater/soilcolumn_solutes.h"
#include "soilwater/soilcolumn_water.h"
#include "soilwater/unsatzon_glacier.h"
#include "soilwater/unsatzon_prespinup.h"
#include "soilwater/unsatzon_section.h"
#include "soilwater/unsatzon_statistics.h"
#include "submodel/runoffrecords.h"
#include "submodel/shared_outputs.h"
#include "submodel/storage_content_file.h"
#include "submodel/teilmod.h"
#include "tables/soil_completion.h"

class DiagStream;
class grid_store;
struct soil_entry;
struct column_step_links;
struct column_call;
struct column_thread;
struct river_cell_ahead;
struct river_cell_pool;
struct notice_pool;
struct ColumnResult;
struct accumulation_links;
struct accumulation_plan;
struct accumulation_slots;
struct row_partials;

// Rows of one control-cell file waiting to be written: entries 1..capacity
// of values_per_row values each with their dates (entry 0 unused).
struct control_cell_buffer {
  int capacity = 0;
  int values_per_row = 0;
  int fill = 0;
  std::vector<model_date> dates;  // 0..capacity
  std::vector<double> values;     // (capacity + 1) * values_per_row
  // The file the rows go to and the values of a row written (last_value 0:
  // up to the layer count).
  std::string file_name;
  int first_value = 1;
  int last_value = 0;
  completed_rows kept;  // the rows of the completed steps
};

class unsatzonmodellklasse : public teilmodellklasse {
 public:
  // substeps: sub-steps per time step of the soil, surface and groundwater loop.
  unsatzonmodellklasse(int& status, DiagStream* diag, statistics_registry* registry,
                       int registry_size, const std::string& section, grid_store* store,
                       const settings_context& settings, int substeps);

  void init_tracers(int& status, int tracer_count, tracer_entry* tracer_list,
                    statistics_registry* registry, int registry_size) override;
  // One sub-step.
  void time_step(int64_t hour, int64_t day, int64_t month, int64_t year) override;
  // The soil columns of every own cell over one call, in parallel over the
  // process's rows (unsatzon_column_step.cpp); the date is the call's.
  // Throws the code of the first error of any cell after the loop.
  void soil_column_step(int64_t hour, int64_t day, int64_t month, int64_t year);
  // Sub-step k is its time_step.
  void run_substep(const model_date& step, int k) override;

  // This module's zone table, which irrigation, groundwater and routing read
  // in place of the settings' one; without a ranked table (inactive module)
  // the view holds no table, so the modules built with it stay inactive.
  // It points into this module, which must outlive them.
  zone_table_view get_zone_table() const;

  // The storage-grid read code of the section (0 while not read).
  int get_readgrid() const { return readgrid; }
  // The parameters read from the sections (the defaults while inactive).
  const unsatzon_parameters& get_parameters() const { return params; }
  // Soil layers L of every column: the largest layer count of the soil types.
  int get_layer_count() const { return layer_count; }
  // The buffers of the control-cell files, in the order of their creation
  // (hhyd, otherdata, theta, q_bottom, etr, interflow, temperature); empty
  // on a process that does not own the control cell.
  const std::vector<control_cell_buffer>& get_control_cell_buffers() const { return cell_buffers; }
  // The statistic built for which, null when its condition does not hold.
  // Store index of "ETR2ETP": positive when the module created it, negative
  // when another module did, 0 without an irrigation table.
  int get_etr2etp_index() const { return etr2etp_index; }
  // Per subbasin 0..n its glacier shares; empty without a glacier model.
  const std::vector<subbasin_glacier_record>& get_glacier_records() const {
    return glacier_records;
  }
  // The snow module flags a subbasin that gains its first glacier in the
  // annual update here too, so that glacier's runoff reaches Qg.
  std::vector<subbasin_glacier_record>* get_glacier_records_for_update() {
    return &glacier_records;
  }
  const zonalstatistic* get_statistic(unsatzon_statistic which) const {
    return statistics[static_cast<size_t>(which)].get();
  }
  // The zone records the statistic sums a step in.
  const std::vector<zone_record>& get_statistic_zones(unsatzon_statistic which) const {
    return statistic_zones[static_cast<size_t>(which)];
  }
  // What this module adds to the settings' soil table, which the settings
  // object completes with it right after the construction: the layer count
  // L and, with heat transfer, the module's heat defaults. None while the
  // module is inactive.
  std::optional<soil_table_completion> soil_completion() const;
  // 1 when the groundwater module is active.
  void set_groundwater_flag(int flag) { groundwater_flag = flag; }
  // Collective, after the channel routing read its part of the state. A
  // state written without the groundwater model holds in "baseflow" the base
  // flow of the soil columns in mm per step, which the groundwater model's
  // release (m/s) would be taken for in the first sub-step: with the model
  // on, the release then starts from 0, as in a run that reads no state.
  // The state manifest names the module that wrote the grid; a state whose
  // manifest does not (none, or one of an earlier version) is told by the
  // routing, on process 0: river_flows_tell, the channel routing has
  // channels, whose river flows only a run with the groundwater model
  // writes; river_flows_missing, its part lacks them. Told by neither, the
  // grid is taken as the model's release, with a WARNING.
  void start_release_after_state(bool river_flows_tell, bool river_flows_missing);
  // The grids of other modules the soil step adds to, handed by their
  // owners at wiring: the real evaporation and transpiration of the
  // evapotranspiration module, and per tracer the groundwater module's
  // concentration storage of its top layer.
  void set_real_evapotranspiration(const real_evapotranspiration_grids& grids) {
    real_evapotranspiration = grids;
  }
  void set_aquifer_tracer_storage(std::vector<grid_matrix*> storage) {
    aquifer_tracer_storage = std::move(storage);
  }

  virtual void compute_max_pumping();
  // The soil's water input: the first present of names (the application's
  // choice); fatal 33 when none is present.
  void set_water_input(const std::vector<std::string>& names);
  // max_dump_files 0: no limit.
  virtual void set_dump_options(bool dumpmode, bool close_after_dump, bool repair_after_dump,
                                int64_t max_dump_files);
  virtual subbasin_flow_arrays* get_qbb();
  virtual subbasin_flow_arrays* get_qg();
  virtual subbasin_flow_arrays* get_qd();
  virtual subbasin_flow_arrays* get_qi();
  // Recession constants [min] of direct runoff and interflow per subbasin.
  virtual std::vector<double>* get_kelsqd();
  virtual std::vector<double>* get_kelsqi();
  // The storage content file of this process, none when inactive.
  virtual const std::string* get_storage_file_name();
  // Exists only with the groundwater model.
  virtual riverflow_table* get_riverflow_table();
  virtual void set_surface_routing_active(int active);
  void begin_step(const model_date& step) override;
  void end_step(const model_date& step) override;
  void flush_outputs() override;
  // external_time_step [min] of the coupled model.
  virtual void apply_external_gw_table(int external_time_step);
  virtual void pre_spinup_step(int64_t hour, int64_t day, int64_t month, int64_t year);
  virtual void finish_pre_spinup();

  // Takes the place of release; append: an earlier module already wrote its
  // section of the storage content file.
  void end_run(int append) override;
  bool storage_section_written() const override { return storage_written; }
  void free_tracer_statistics() override;

  // The section "[unsatzon_model]" of the storage content file
  // (unsatzon_state_file.cpp). write_state opens the file "a" (append set)
  // or "w"; a file that cannot be opened is a WARNING, the run ends in
  // order. read_state runs in the second set-up phase with readgrid 1.
  virtual void write_state(int append);
  virtual void read_state();
  // The run's state (unsatzon_state_set.cpp): the state grids and stacks
  // of every module, every process's storage content file and the manifest
  // beside them. A state file that the manifest lists otherwise than it is
  // found ends the set-up (code 71). check_state_manifest compares the
  // storage content files, before any module reads its section;
  // check_state_grids the files every module read its state grids from,
  // once all modules are built. Both collective.
  void check_state_manifest();
  void check_state_grids();
  // Once the own grids exist: marks the state grids in the store and claims
  // the storage content file and the manifest as outputs of the run.
  void declare_state();
  // What the end of the run writes as its state; no manifest path when the
  // module is inactive.
  state_files_at_end state_at_end() const;
  // The state manifest's path in directory (the input or output folder).
  std::string state_manifest_path(const std::string* directory) const;
  // Reads one stored number and compares it with the control value.
  virtual void check_state_value(double control_value, const std::string& label);
  [[noreturn]] virtual void fail_state_mismatch(const std::string& label, double control_value,
                                                double stored_value);
  // Appends the buffered rows of a control-cell file and empties the buffer
  // (unsatzon_end_run.cpp); a file that cannot be opened is FATAL 65.
  void write_control_cell_rows_of(control_cell_buffer& buffer);
  // The control-cell files are outputs of the run whose rows wait in a
  // buffer (modelbase/kept_rows.h): at the end of a completed step the
  // rows buffered are marked; after a failure or a stop the rows of the
  // step in progress are dropped, also from a file a full buffer reached,
  // and the others written (unsatzon_control_cell.cpp).
  void mark_completed_rows();
  void keep_completed_rows();

  // The travel-time zone queues of the second set-up phase.
  const flow_time_queues& get_zone_queues() const { return zone_queues; }
  // Outflows of the direct-runoff and interflow storages (QDd, QIi).
  const subbasin_flow_arrays& get_qdd() const { return flow_qdd; }
  const subbasin_flow_arrays& get_qii() const { return flow_qii; }
  // [-] the module's own decay factor of tracer t per sub-step (1 before
  // init_tracers, 0 for a half-time of 0 or less).
  double get_decay_factor(int t) const;
  int get_lake_switch() const { return lake_switch; }
  int get_lake_init_method() const { return lake_init_method; }
  bool external_table_applied() const { return external_gw_table_applied; }
  // Store index of the water-input grid handed by set_water_input (0: none).
  int get_input_grid_index() const { return input_grid_index; }

 private:
  void read_main_section();
  void read_heat_transfer();
  void read_tuning();
  void read_permafrost();
  void reopen_control_file();
  void close_control_file();
  // FATAL code 17 for a name longer than limit characters.
  void check_name_length(const std::string& file_name, size_t limit, const char* label);
  void read_statistics_file(std::FILE* file, const char* label, statistics_file& target);
  void read_grid_file(std::FILE* file, const char* name_label, const char* code_label,
                      grid_file& target);
  // A control-cell file: the output directory in front.
  void read_cell_file(std::FILE* file, const char* label, std::string& target);
  // Creates the control-cell files and their buffers on the process that
  // owns the control cell.
  void create_control_cell_outputs();

  // Set-up of the grids (unsatzon_setup.cpp): links to other modules' grids,
  // own grids and stacks in their store entries, and their starting values.
  void link_grids();
  void create_grids();
  void convert_ponding_limit();
  // The starting values, step by step: the soil types of the cells, the
  // columns (heights, water, heads, table), the heat boundary, the slope and
  // frozen depth, the drainage layers and the irrigation thresholds.
  void set_initial_state();
  void check_soil_types();
  void start_columns(bool read_state);
  void start_heat(bool read_state);
  void set_slope_and_frozen_depth();
  void set_drainage_layers();
  void set_irrigation_thresholds();
  // Refuses a read restart state that no soil can hold (collective).
  void check_restart_state();
  // The cells the module computes: those of a divided grid only (without
  // "MPIRegions" none, unlike in the other modules).
  cell_ownership soil_cells() const {
    return mpi_regions != nullptr ? ownership(zone_grid) : cell_ownership{};
  }
  // The loop over the soil_cells.
  cell_loop soil_cell_loop(row_shares shares) const { return own_cell_loop(soil_cells(), shares); }
  // Own cells get value, the other cells of each row's zone span nodata.
  void fill_own_cells(grid_matrix& grid, double value) const;
  // Allocates (unless read) and registers one own grid or stack.
  struct own_grid {
    grid_matrix grid;
    stack_matrix stack;
    int index = 0;
  };
  own_grid& add_own_grid(const std::string& grid_name, const std::string& file_name, int write_code,
                         int first, int last, bool stack, int levels);
  void read_own_stack(const std::string& grid_name, const grid_file& file);
  void read_own_grid(const std::string& grid_name, const grid_file& file, bool keep_full,
                     bool with_halo);

  // Outputs (unsatzon_outputs.cpp): one zonal statistic with its header, and
  // the soil-water report at model start.
  void build_statistic(unsatzon_statistic which, const statistics_file& file);
  void build_first_statistics();
  void write_start_report();
  // Water and saturated water of one cell's column [m].
  void column_water(int r, int c, double& water, double& saturated) const;
  // Water of the run's own valid cells, summed row by row and reduced over the
  // processes; `glacier` gives each cell's glacier share (none: 0).
  soil_water_sums sum_soil_water(const grid_matrix* glacier) const;
  // Glacier links and the per-subbasin glacier records, built on process 0
  // and broadcast.
  void set_up_glacier_records();

  unsatzon_parameters params;
  std::vector<control_cell_buffer> cell_buffers;
  owner_rows<unsatzonmodellklasse> kept_cell_rows{*this};
  int layer_count = 0;
  const grid_matrix* permafrost_thaw_depth = nullptr;  // "PermafrostThawDepth"
  // Grids of other modules, by name; a required one is never null.
  std::map<std::string, const grid_matrix*> links;
  // The module's own grids and stacks by name; nodes never move, so the
  // store keeps pointers to them.
  std::map<std::string, own_grid> own;
  // Store entries of the own grids, in their order.
  std::map<std::string, int> planned_entries;
  // "ETR2ETP": its store index, negative when another module owns it.
  int etr2etp_index = 0;
  bool heat_flux_lower_boundary = false;
  // Temperature pre-SpinUp (unsatzon_prespinup.cpp): its working grids in
  // free store entries, taking a "FreezingDegreeDays" already there.
  void create_pre_spinup_grids();
  void set_pre_spinup_profiles(double years);
  void write_pre_spinup_results();
  pre_spinup_state pre_spinup;
  bool silting_up_storage_linked = false;  // "SurfStorSiltingUp" instead of direct runoff
  bool temperature_start_pending = false;
  int vegetation_layers = 1;
  const grid_matrix* glacier_fraction = nullptr;         // "GlacierizedCells" or "ice_firn"
  const grid_matrix* glacier_fraction_old = nullptr;     // "GlacierizedCellsOld"
  std::vector<subbasin_glacier_record> glacier_records;  // 0..n, empty without glaciers
  // Per statistic its own zone records and the statistic itself.
  std::array<std::vector<zone_record>, static_cast<size_t>(unsatzon_statistic::count)>
      statistic_zones;
  std::array<std::unique_ptr<zonalstatistic>, static_cast<size_t>(unsatzon_statistic::count)>
      statistics;
  std::vector<zone_record> own_zones;
  std::vector<int> own_zone_index;
  int own_zone_count = 0;
  int own_max_zone_code = 0;
  int groundwater_flag = 0;
  real_evapotranspiration_grids real_evapotranspiration;
  std::vector<grid_matrix*> aquifer_tracer_storage;  // 1..T
  int surface_routing_active = 0;
  bool dumpmode = false;
  bool close_after_dump = false;
  bool repair_after_dump = false;
  int64_t max_dump_files = 0;
  bool storage_written = false;

  // Second set-up phase (unsatzon_tracers.cpp) and the services outside the
  // step (unsatzon_services.cpp).
  void set_up_tracers();
  void link_groundwater_and_rivers();
  void set_first_state_of_runoff();
  // The arrays, or FATAL 57 when init_tracers has not allocated them.
  subbasin_flow_arrays* checked_flow_arrays(subbasin_flow_arrays& arrays, const char* array_name);
  void read_lake_parameters(const std::string& section_text);
  bool lake_cell(int row, int col) const;
  void set_first_soil_temperatures();
  // The own cells of the real evaporation and transpiration grids to 0 at
  // the start of a step, when no evapotranspiration module does it.
  void clear_real_evapotranspiration();
  flow_time_queues zone_queues;
  subbasin_flow_arrays flow_qd, flow_qdd, flow_qi, flow_qii, flow_qbb, flow_qg;
  riverflow_table riverflow;  // empty without the groundwater model
  int lake_switch = 0;
  int lake_init_method = 0;
  const grid_matrix* lake_codes = nullptr;
  bool external_gw_table_applied = false;
  int input_grid_index = 0;
  bool first_step_links_done = false;
  const grid_matrix* groundwater_head = nullptr;  // "gw_head_1"

  // The soil-column step (unsatzon_column_step.cpp): its grids, looked up
  // once at its first call, and whether the old table of the first water
  // sub-step still has to come from the water contents.
  void link_column_step();
  // Its stages for one cell: the inputs from the grids, the results back
  // into them, and the control cell's rows.
  void gather_column(const column_call& call, int r, int c, column_thread& t);
  void scatter_column(const column_call& call, int r, int c, const column_thread& t,
                      const ColumnResult& res) const;
  void record_control_cell(const column_call& call, int r, int c, const column_thread& t,
                           const ColumnResult& res);
  // One own cell's column with its results and notices, and its surface
  // flux. With `ahead`, a river cell runs before its turn: its take is
  // booked on a ledger and it joins the thread's `ahead` with its start
  // values and notices. With `held`, another cell's notices join the
  // thread's `held`; without, they are acted on at once.
  void run_column(column_call& call, int r, int c, column_thread& t, river_cell_pool* ahead,
                  notice_pool* held, const finite_check& finite);
  // The surface flux of a column of the strip, computed or not.
  void surface_flux(const column_step_links& g, int r, int c) const;
  // The pass in row order after the threads: the held notices of each cell
  // are acted on in its turn; each river cell computed ahead keeps its
  // result where the takes of the cells before it cannot have limited its
  // own, and is computed again from its start values otherwise. It stops at
  // the first failing cell, as a cell-after-cell run does.
  void settle_in_row_order(column_call& call, cell_loop& cells);
  std::shared_ptr<column_step_links> step_links;
  bool first_column_step = true;

  // The step's accumulation (unsatzon_step.cpp, unsatzon_accumulation.cpp) and its end
  // (unsatzon_end_step.cpp): runoff through zones and storages, statistics
  // rows and output grids.
  void copy_hru_states();
  // The grids and stacks copy_hru_states copies, looked up at its first call.
  struct hru_copy_links {
    const grid_matrix* unit_of = nullptr;  // "HydrologicResponseUnits"
    const grid_matrix* master = nullptr;   // "MasterHydrologicResponseUnits"
    std::vector<grid_matrix*> grids;
    std::vector<stack_matrix*> stacks;  // copied as they are
    // Each cell keeps its own heights; its heads take the master's pressure
    // heads referred to them.
    const stack_matrix* heights = nullptr;  // "geodetic_heads"
    stack_matrix* heads = nullptr;          // "hydraulic_heads"
  };
  const hru_copy_links& hru_copy_grids();
  std::unique_ptr<hru_copy_links> hru_copy;
  void accumulate_cells();
  // The accumulation's stages (unsatzon_accumulation.cpp): its grids and
  // statistics, looked up at its first call; the layout of a call's partial
  // sums; one row's partials (continued: a row the process before began);
  // a row's partials into the records; on several processes the relay of
  // the records in row order, with the records relayed and whether this
  // process leaves its last row to a lower rank.
  const accumulation_links& accumulation_grids();
  accumulation_plan accumulation_layout(const accumulation_links& l);
  void sum_accumulation_row(const accumulation_plan& a, int r, row_partials& p,
                            accumulation_slots& slots, bool continued = false) const;
  void merge_accumulation_row(const accumulation_plan& a, const row_partials& p);
  void relay_accumulation(const accumulation_plan& a);
  std::vector<zone_record*> relayed_records(const accumulation_plan& a);
  bool last_row_left_open() const;
  std::shared_ptr<accumulation_links> accumulation;
  void write_control_cell_rows(int64_t hour, int64_t day, int64_t month, int64_t year);
  void concentrate_runoff();
  void complete_statistics();
  void write_step_grids();
  void end_step_tracers();
  // The own stacks these read every step, looked up once at the first call:
  // the grid map is not touched inside the time loop.
  struct step_stacks {
    stack_matrix* theta = nullptr;
    stack_matrix* heads = nullptr;                // "hydraulic_heads"
    stack_matrix* q_down = nullptr;
    stack_matrix* temperature = nullptr;          // "Soil_Temperature_Stack", when present
    std::vector<own_grid*> tracer_storage;        // "concstor_tracer_<t>_<name>", 1..T
    const grid_matrix* soil_types = nullptr;
  };
  const step_stacks& own_step_stacks();
  std::unique_ptr<step_stacks> step_stacks_linked;
  // The store entries write_step_grids writes, in order.
  struct step_output {
    int index;
    bool stack;
  };
  std::vector<step_output> step_outputs;
  bool step_outputs_linked = false;

  // Storage content file and end of run (unsatzon_state_file.cpp,
  // unsatzon_end_run.cpp).
  tracer_block_data state_blocks();
  state_reader* state_in = nullptr;  // while read_state runs
  bool owns_control_cell() const;
  // Full buffers only (during the run) or every buffer with rows.
  void write_control_cell_buffers(bool full_only);
  void write_end_report();
};
