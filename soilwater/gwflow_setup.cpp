// Set-up of the groundwater module's grids: the grids of other modules it
// reads (layer data, the unsaturated zone's table and baseflow, glaciers,
// thaw and frozen ground, ponding), the thickness of the top layer from the
// soil profile, its own eleven grids per layer with their starting values,
// the control-point file and the tracers' concentration storages and
// statistics per layer.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "modelbase/diagstream.h"
#include "modelbase/gridstore.h"
#include "modelbase/outputfile.h"
#include "modelbase/units.h"
#include "settings/tracer_entry.h"
#include "soilwater/gwflow.h"
#include "soilwater/gwflow_kernels.h"
#include "tables/soiltable.h"

namespace {

// The highest store index that next_free_entry accepts.
constexpr int LAST_FREE_ENTRY = 998;
constexpr double M_TO_MM = 1000;  // [mm m-1]

// numbered("gw_k_x_", 2) gives gw_k_x_2.
std::string numbered(const char* name, int k) { return name + std::to_string(k); }

// A grid of another module that holds the halo rows, so that a halo
// exchange can refresh them.
bool holds_rows(const grid_matrix* g, int first, int last) {
  // False for a missing or empty grid, for one whose rows do not span first..last, and when either
  // end row is not allocated.
  if (g == nullptr || g->empty() || g->first_row() > first || g->last_row() < last) return false;
  return (*g)[first] != nullptr && (*g)[last] != nullptr;
}

}  // namespace

// The halo reaches one row beyond the own rows but is clamped to the grid, so a process starting
// at row 1 has no row above.
int gwflowclass::halo_first() const { return std::max(1, first_row - 1); }
int gwflowclass::halo_last() const { return std::min(nrows, last_row + 1); }

int gwflowclass::next_free_entry(int from) {
  const int index = store->first_free(from);
  if (index > LAST_FREE_ENTRY)
    fail_fatal(*diag, GRID_STORE_FULL_CODE, "no free grid (gridmaxanzahl must be larger than ",
               GRID_STORE_FULL, ")!\n");
  return index;
}

// Takes pointers into the grid store for other modules' grids and the per-layer input data. Every
// index fetched through required is remembered so its halo rows can be exchanged once all are
// found.
void gwflowclass::link_grids() {
  std::vector<int> halo_inputs;
  auto required = [&](const std::string& n) {
    const int i = require_grid(n);
    halo_inputs.push_back(i);
    return (*store)[i].grid;
  };
  elevation = (*store)[require_grid("[elevation_model]")].grid;
  // Only checked for presence; the grid itself is not kept.
  require_grid("groundwater_recharge");
  distance_index = require_grid("groundwater_distance");
  gw_distance = (*store)[distance_index].grid;
  soil_types = (*store)[require_grid("soil_types")].grid;
  baseflow_index = require_grid("baseflow");
  baseflow = (*store)[baseflow_index].grid;
  // The soil's base-flow grid holds this module's release (m/s) from now on,
  // not the soil columns' base flow (mm per step): the state says so.
  (*store)[baseflow_index].writer = name;
  // Relative cell areas need the cell sizes, so both are then required.
  if (find_grid("RelCellArea") > 0) {
    require_grid("CellSizeX");
    require_grid("CellSizeY");
  }
  // GlacierizedCells is preferred and ice_firn comes next; with neither, glacier stays null.
  int g = find_grid("GlacierizedCells");
  if (g == 0) g = find_grid("ice_firn");
  glacier = g > 0 ? (*store)[g].grid : nullptr;

  for (int k = 1; k <= layers_n; ++k) {
    gw_layer& L = layers[static_cast<size_t>(k)];
    L.thickness = required(numbered("aquifer_thickness_", k));
    L.k_x = required(numbered("gw_k_x_", k));
    L.k_y = required(numbered("gw_k_y_", k));
    L.storage = required(numbered("gw_storage_coeff_", k));
    L.fixed_head = required(numbered("gw_boundary_fix_h_", k));
    L.fixed_flux = required(numbered("gw_boundary_fix_q_", k));
  }
  // Colmation lies between a layer and the next, so the bottom layer has none.
  for (int k = 1; k < layers_n; ++k)
    layers[static_cast<size_t>(k)].colmation = required(numbered("gw_kolmation_", k));

  // The permafrost thaw depth is taken only when all three permafrost grids exist. Otherwise
  // ThawDepthTMod is used, and it also makes frozenSoilInGroundwater required.
  if (find_grid("PermafrostThawDepth") > 0 && find_grid("SnowFreeDaysGrid") > 0 &&
      find_grid("ThawCoeffPermaFrost") > 0) {
    thaw_index = find_grid("PermafrostThawDepth");
  } else if (find_grid("ThawDepthTMod") > 0) {
    thaw_index = find_grid("ThawDepthTMod");
    frozen_index = require_grid("frozenSoilInGroundwater");
    frozen = (*store)[frozen_index].grid;
  }
  if (thaw_index > 0) thaw = (*store)[thaw_index].grid;
  // A grid without halo rows cannot take part in the halo exchanges.
  if (!holds_rows(thaw, halo_first(), halo_last())) thaw_index = -1;
  if (!holds_rows(frozen, halo_first(), halo_last())) frozen_index = -1;
  if (!holds_rows(ponding, halo_first(), halo_last())) ponding_index = -1;
  if (!holds_rows(gw_distance, halo_first(), halo_last())) distance_index = -1;
  // The silting storage is read only when DirectRunoffSiltingUp is absent.
  if (find_grid("DirectRunoffSiltingUp") == 0) {
    const int s = find_grid("SurfStorSiltingUp");
    silting_storage = s > 0 ? (*store)[s].grid : nullptr;
  }
  // The layer data are read at neighbouring cells too: their halo rows hold
  // the owners' values from here on.
  for (int i : halo_inputs)
    if (holds_rows((*store)[i].grid, halo_first(), halo_last())) exchange_halo(i);

  // Over the halo rows, columns 0..ncols all start at 0.
  glacier_fraction = matrix(halo_first(), halo_last(), 1, ncols, nrows);
  for (int r = halo_first(); r <= halo_last(); ++r)
    std::fill(glacier_fraction[r], glacier_fraction[r] + ncols + 1, 0.0);
}

// Replaces the top layer's thickness on each own cell by the total depth of the cell's soil type,
// or nodata where the thickness or the type is nodata. It then refreshes the halo rows from the
// owners.
void gwflowclass::set_layer1_thickness() {
  const cell_ownership owner = ownership(zone_grid);
  if (layers_n < 1) return;
  grid_matrix& b = *layers[1].thickness;
  const std::vector<soil_entry>* soils = settings().soil_table;
  for (int r = first_row; r <= last_row; ++r)
    for (int c = 1; c <= ncols; ++c) {
      if (!owner.owns(r, c)) continue;
      const double type = (*soil_types)[r][c];
      if (b[r][c] <= nodata || type <= nodata) {
        b[r][c] = nodata;
        continue;
      }
      // The negated range test also rejects NaN. A fractional type is truncated when it indexes
      // the table, so 2.7 reads entry 2.
      if (soils == nullptr || !(type >= 0 && type < static_cast<double>(soils->size())))
        fail_fatal(*diag, 17, "in modul ", name, ":\nsoil type ", type, " of cell (", r, ", ", c,
                   ") is not in the soil table");
      b[r][c] = (*soils)[static_cast<size_t>(type)].total_depth;
    }
  exchange_halo(require_grid("aquifer_thickness_1"));
}

// Registers the head and old-head grids of every layer at free store entries from first_entry on,
// either read from files or built from the start head. It then reserves the entries of each
// layer's further grids for create_layer_grids.
void gwflowclass::create_head_grids(int first_entry) {
  const cell_ownership owner = ownership(zone_grid);
  const int hf = halo_first(), hl = halo_last();
  int entry = first_entry;
  // The start head is elevation plus the groundwater distance, so 100 and -2 give 98. Where the
  // distance is under 1 mm, ponding water (when pond is used) or else positive silting storage,
  // both in mm, raises it: 50 mm gives 100.05.
  auto start_head = [&](int r, int c) {
    const double d = (*gw_distance)[r][c];
    double h = (*elevation)[r][c] + d;
    if (std::fabs(d) < 0.001) {
      if (pond_used && ponding != nullptr)
        h += (*ponding)[r][c] / M_TO_MM;
      else if (silting_storage != nullptr && (*silting_storage)[r][c] > 0)
        h += (*silting_storage)[r][c] / M_TO_MM;
    }
    return h;
  };
  for (int k = 1; k <= layers_n; ++k) {
    gw_layer& L = layers[static_cast<size_t>(k)];
    const std::string head_name = numbered("gw_head_", k);
    const std::string old_name = numbered("gw_head_old_", k);
    L.index[0] = entry;
    if (readgrid == 1) {
      read_grid(L.head_file, L.head, 0, true, true, 0, false, false, false, true);
      register_grid(entry, L.head_file, &L.head, nullptr, 0, head_name,
                    static_cast<unsigned>(std::max(L.head_code, 0)), first_row, last_row);
      entry = next_free_entry(entry + 1);
      L.index[1] = entry;
      read_grid(L.old_head_file, L.head_old, 0, true, true, 0, false, false, false, true);
      register_grid(entry, L.old_head_file, &L.head_old, nullptr, 0, old_name,
                    static_cast<unsigned>(std::max(L.head_code, 0)), first_row, last_row);
    } else {
      // Halo cells owned elsewhere start as nodata and are filled by the exchange.
      L.head = matrix(hf, hl, 1, ncols, nrows);
      register_grid(entry, L.head_file, &L.head, nullptr, 0, head_name,
                    static_cast<unsigned>(std::max(L.head_code, 0)), first_row, last_row);
      for (int r = hf; r <= hl; ++r)
        for (int c = 1; c <= ncols; ++c)
          L.head[r][c] = owner.owns(r, c) ? start_head(r, c) : nodata;
      exchange_halo(entry);
      entry = next_free_entry(entry + 1);
      L.index[1] = entry;
      // The old heads start equal to the heads.
      L.head_old = matrix(hf, hl, 1, ncols, nrows);
      register_grid(entry, L.old_head_file, &L.head_old, nullptr, 0, old_name,
                    static_cast<unsigned>(std::max(L.head_code, 0)), first_row, last_row);
      for (int r = hf; r <= hl; ++r)
        for (int c = 1; c <= ncols; ++c)
          L.head_old[r][c] = owner.owns(r, c) ? L.head[r][c] : nodata;
      exchange_halo(entry);
    }
    // The heads readgrid reads back are the run's state.
    store->mark_state(L.index[0], name);
    store->mark_state(L.index[1], name);
    entry = next_free_entry(entry + 1);
  }
  // The nine further grids of every layer follow.
  for (int k = 1; k <= layers_n; ++k) {
    gw_layer& L = layers[static_cast<size_t>(k)];
    for (size_t g = 2; g < L.index.size(); ++g) {
      L.index[g] = entry;
      // Entries are only reserved here, not registered, so each search starts past the last one to
      // keep them distinct. After the last grid of the last layer no search is made.
      entry = g + 1 < L.index.size() || k < layers_n ? next_free_entry(entry + 1) : entry + 1;
    }
  }
}

// Builds and registers the further grids of every layer at the entries create_head_grids reserved,
// reading its heads too, so it must run after it. Own cells take the given start value and all
// other cells nodata.
void gwflowclass::create_layer_grids() {
  const cell_ownership owner = ownership(zone_grid);
  const int hf = halo_first(), hl = halo_last();
  for (int k = 1; k <= layers_n; ++k) {
    gw_layer& L = layers[static_cast<size_t>(k)];
    const std::string kk = std::to_string(k);
    auto make = [&](size_t g, grid_matrix& grid, bool halo, const std::string& grid_name,
                    const std::string& file_name, int code, auto own_value) {
      // Grids with a halo span the halo rows and are exchanged at once; head_iter and balance keep
      // only the own rows.
      const int first = halo ? hf : first_row, last = halo ? hl : last_row;
      grid = matrix(first, last, 1, ncols, nrows);
      register_grid(L.index[g], file_name, &grid, nullptr, 0, grid_name,
                    static_cast<unsigned>(std::max(code, 0)), first_row, last_row);
      for (int r = first; r <= last; ++r)
        for (int c = 1; c <= ncols; ++c) grid[r][c] = owner.owns(r, c) ? own_value(r, c) : nodata;
      if (halo) exchange_halo(L.index[g]);
    };
    auto head = [&](int r, int c) { return L.head[r][c]; };
    auto zero = [](int, int) { return 0.0; };
    auto trans = [&](const grid_matrix* k_dir) {
      // k_dir is captured by value because the returned lambda outlives the call of trans. The
      // start transmissivity is (thickness + groundwater distance) times conductivity.
      return [&L, this, k_dir](int r, int c) {
        return ((*L.thickness)[r][c] + (*gw_distance)[r][c]) * (*k_dir)[r][c];
      };
    };
    const std::string old_old = "gw_head_old_old_" + kk;
    make(2, L.head_old_old, true, old_old, old_old, 0, head);
    make(3, L.head_iter, false, old_old, old_old, 0, head);
    const std::string tx = "gw_transmissivity_x_" + kk, ty = "gw_transmissivity_y_" + kk;
    make(4, L.trans_x, true, tx, tx, 0, trans(L.k_x));
    make(5, L.trans_y, true, ty, ty, 0, trans(L.k_y));
    make(6, L.flow_x, true, "gw_flow_x_" + kk, L.flow_x_file, L.flow_x_code, zero);
    make(7, L.flow_y, true, "gw_flow_y_" + kk, L.flow_y_file, L.flow_y_code, zero);
    make(8, L.balance, false, "gw_balance" + kk, L.balance_file, L.balance_code, zero);
    make(9, L.leakage, true, "gw_leakage_" + kk, "gw_leakage_" + kk, 0, zero);
    const std::string upper = "aquifer_upper_limit" + kk;
    // The top of layer 1 is the elevation, and each lower layer's top is the one above minus its
    // thickness, so 100 and 5 m give 95.
    if (k == 1) {
      make(10, L.upper_limit, true, upper, upper, 0,
           [this](int r, int c) { return (*elevation)[r][c]; });
    } else {
      const gw_layer& above = layers[static_cast<size_t>(k - 1)];
      make(10, L.upper_limit, true, upper, upper, 0, [&above](int r, int c) {
        return above.upper_limit[r][c] - (*above.thickness)[r][c];
      });
    }
  }
}

// Only the process owning a set control cell opens the file. It sizes the row buffer and writes
// the header line, and a failed write is fatal.
void gwflowclass::open_control_point() {
  if (control_row < 1 || control_col < 1) return;
  if (!ownership(zone_grid).owns(control_row, control_col)) return;
  control_owner = true;
  cp_capacity = control_point_capacity(layers_n);
  cp_rows.reserve(static_cast<size_t>(cp_capacity));
  if (registry != nullptr) kept_cp_rows.list_in(registry->buffered);
  std::string head;
  append_format(head, "YY\tMM\tDD\tHH\tcontrol_point_fluxes[%d][%d]", control_row, control_col);
  // Six columns per layer, matching the six values control_point_row_of_substep pushes per layer.
  for (int lr = 1; lr <= layers_n; ++lr)
    append_format(head,
                  "[lr: %d, 1]\t[lr: %d, 2]\t[lr: %d, 3]\t[lr: %d, 4]\t[lr: %d, up]\t[lr: %d, "
                  "down]\t",
                  lr, lr, lr, lr, lr, lr);
  head += '\n';
  if (!files().write_whole_file(cp_file, "control point file of the groundwater", head))
    fail_fatal(*diag, 62,
               "error opening file for gw-fluxes (single point) \n-> check disk space or user "
               "rights\n");
}

// With flow control 0 nothing is set up and status stays 0. Otherwise it builds, inside
// run_constructor_body, a statistic and a concentration storage grid per layer and one flux grid
// per tracer. A nonzero status from a statistic is thrown out of that body.
void gwflowclass::init_tracers(int& status, int count, tracer_entry* list,
                               statistics_registry* registry_in, int registry_size_in) {
  status = 0;
  if (flow_control == 0) return;
  const cell_ownership owner = ownership(zone_grid);
  registry = registry_in;
  registry_size = registry_size_in;
  run_constructor_body(status, [&] {
    tracer_count = std::max(count, 0);
    tracer_list = list;
    gw_tracers.clear();
    // Entry 0 stays empty so tracers, like list, are counted from 1; the layers are counted the
    // same way.
    gw_tracers.resize(static_cast<size_t>(tracer_count) + 1);
    const int hf = halo_first(), hl = halo_last();
    const std::string section4 = name.substr(0, 4);
    for (int t = 1; t <= tracer_count; ++t) {
      const tracer_entry& entry = list[t];
      gw_tracer& tr = gw_tracers[static_cast<size_t>(t)];
      tr.layers.resize(static_cast<size_t>(layers_n) + 1);
      // The decay over one sub-step stays with this module: the shared entry
      // holds another module's step.
      tr.radioactive = entry.radioactive == 1;
      // Only radioactive tracers get a decay factor, computed from the length of one sub-step and
      // the half time.
      if (tr.radioactive)
        tr.decay_factor = std::exp(-(time_interval / substeps / 60 / 24) /
                                   (HALF_LIFE_TO_MEAN_LIFE * entry.half_time));
      // File names use the first three characters of the tracer name and the first four of the
      // module name. Statistics files are path+tracer+module+layer+statext; storage files swap
      // layer and module.
      const std::string name3 = entry.name.substr(0, 3);
      for (int k = 1; k <= layers_n; ++k) {
        gw_tracer_layer& tl = tr.layers[static_cast<size_t>(k)];
        const gw_layer& L = layers[static_cast<size_t>(k)];
        // Each layer gets its own copy of the zone codes and shares, records 0..zone_count.
        tl.zones.assign(static_cast<size_t>(zone_count) + 1, zone_record{});
        for (int z = 0; z <= zone_count; ++z) {
          tl.zones[static_cast<size_t>(z)].code = (*zones)[static_cast<size_t>(z)].code;
          tl.zones[static_cast<size_t>(z)].share = (*zones)[static_cast<size_t>(z)].share;
        }
        tl.statistics_file =
            entry.path + name3 + section4 + std::to_string(k) + "." + entry.statext;
        int stat_status = 0;
        tl.statistic = std::make_unique<zonalstatistic>(
            stat_status, diag, registry, registry_size, rel_cell_area, nrows, ncols,
            tl.zones.data(), zone_count, entry.statcode, 99, tl.statistics_file, output_directory,
            selected_zone_count, &selected_zones, comm());
        if (stat_status != 0) throw stat_status;
        tl.statistic->write_header("tracer concentration for tracer " + std::to_string(t) +
                                       " in layer " + std::to_string(k) + " (" + entry.name +
                                       ") ",
                                   name, registry, registry_size);
        // Storage entries are taken from the first free index from 1 on and checked against
        // GRID_STORE_FULL.
        const int index = store->first_free(1);
        if (index >= GRID_STORE_FULL)
          fail_fatal(*diag, GRID_STORE_FULL_CODE, "no free grid left ", GRID_STORE_FULL);
        tl.storage_index = index;
        tl.storage_file = entry.path + name3 + std::to_string(k) + section4 + "." + entry.gridext;
        const std::string storage_name = "concstor_tracer_" + std::to_string(t) + "_layer_" +
                                         std::to_string(k) + "_" + name;
        if (readgrid == 1) {
          read_grid(tl.storage_file, tl.storage, 0, true, true, 0.0, false, false, false, true);
          register_grid(index, tl.storage_file, &tl.storage, nullptr, 0, storage_name,
                        static_cast<unsigned>(std::max(entry.gridcode, 0)), first_row, last_row);
        } else {
          tl.storage = matrix(hf, hl, 1, ncols, nrows);
          register_grid(index, tl.storage_file, &tl.storage, nullptr, 0, storage_name,
                        static_cast<unsigned>(std::max(entry.gridcode, 0)), first_row, last_row);
          for (int r = hf; r <= hl; ++r)
            for (int c = 1; c <= ncols; ++c) {
              if (!owner.owns(r, c)) {
                tl.storage[r][c] = nodata;
                continue;
              }
              // Evaporating tracers start at gwini itself and others at gwini times the layer's
              // water depth in mm, so thickness 10 m and storage 0.1 with gwini 2 give 2000.
              tl.storage[r][c] =
                  entry.evaporating == 1
                      ? entry.gwini
                      : (*L.thickness)[r][c] * (*L.storage)[r][c] * M_TO_MM * entry.gwini;
            }
          exchange_halo(index);
        }
        store->mark_state(index, name);  // read back by readgrid: the run's state
      }
      const int flux_index = store->first_free(1);
      if (flux_index >= GRID_STORE_FULL)
        fail_fatal(*diag, GRID_STORE_FULL_CODE, "no free grid left ", GRID_STORE_FULL);
      const std::string flux_name = "concflux_tracer_" + std::to_string(t) + "_" + name;
      // The flux grid holds a sub-step's mixed concentrations. It starts as nodata on every row
      // and column, including column 0.
      tr.flux = matrix(hf, hl, 1, ncols, nrows);
      for (int r = hf; r <= hl; ++r) std::fill(tr.flux[r], tr.flux[r] + ncols + 1, nodata);
      tr.flux_index = flux_index;
      register_grid(flux_index, flux_name, &tr.flux, nullptr, 0, flux_name, 0, first_row,
                    last_row);
    }
  });
}

// Frees the store entries, statistics and grids of every tracer and layer and leaves no tracers.
// With flow control 0 nothing was set up and nothing is freed.
void gwflowclass::free_tracer_statistics() {
  if (flow_control == 0) return;
  for (gw_tracer& tr : gw_tracers) {
    for (gw_tracer_layer& tl : tr.layers) {
      if (tl.storage_index > 0) free_grid_entry(tl.storage_index);
      tl.storage_index = 0;
      tl.storage = grid_matrix();
      if (tl.statistic) {
        tl.statistic->release();
        tl.statistic.reset();
      }
      tl.statistics_file.clear();
      tl.storage_file.clear();
      tl.zones.clear();
    }
    if (tr.flux_index > 0) free_grid_entry(tr.flux_index);
    tr.flux_index = 0;
    tr.flux = grid_matrix();
    tr.layers.clear();
  }
  gw_tracers.clear();
}

// Holds one pointer per tracer, at the tracer's index, to its top-layer concentration storage.
// Entry 0 and tracers without a top-layer storage entry stay null, and the vector is empty with
// flow control 0 or no tracers.
std::vector<grid_matrix*> gwflowclass::get_top_layer_tracer_storage() {
  std::vector<grid_matrix*> storage;
  if (flow_control == 0 || gw_tracers.empty()) return storage;
  storage.assign(gw_tracers.size(), nullptr);
  for (size_t t = 1; t < gw_tracers.size(); ++t)
    if (gw_tracers[t].layers.size() > 1 && gw_tracers[t].layers[1].storage_index > 0)
      storage[t] = &gw_tracers[t].layers[1].storage;
  return storage;
}
