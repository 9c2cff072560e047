// What the accumulation of a sub-step (unsatzon_accumulation.cpp) works
// with: the grids and statistics it reads, looked up once, the layout of a
// row's partial sums, and the partial sums of one row.
#pragma once

#include <cstddef>
#include <map>
#include <vector>

#include "modelbase/matrices.h"
#include "modelbase/zonalstat.h"

// A statistic with the grid it takes and the factor on it.
struct accumulation_term {
  zonalstatistic* stat;
  const grid_matrix* grid;
  double factor;                      // [-]
  std::vector<zone_record>* records;  // the statistic's zones
};

// The grids and statistics of the accumulation, looked up at its first call;
// a grid that is not there is null.
struct accumulation_links {
  const grid_matrix* direct = nullptr;     // "directflow" [mm]
  const grid_matrix* inter = nullptr;      // "interflow" [mm]
  const grid_matrix* base = nullptr;       // "baseflow" [mm]
  const grid_matrix* level = nullptr;      // "groundwater_level" [layer]
  const grid_matrix* glacier = nullptr;    // "GlacierizedCells" [-]
  const grid_matrix* glacier_old = nullptr;  // "GlacierizedCellsOld" [-]
  const grid_matrix* flow_times = nullptr;   // "flow_times" [steps], none with surface routing
  const grid_matrix* exfiltration = nullptr;  // "river_exfiltration", with groundwater only
  const grid_matrix* irrigation = nullptr;    // "irrigation_amounts" [mm]
  const grid_matrix* irrigation_codes = nullptr;
  const grid_matrix* sb2 = nullptr;         // "SB_2_grid"
  const grid_matrix* thaw_depth = nullptr;  // "ThawDepthTMod" [m]
  std::map<int, int> origin_of;             // irrigation code -> origin of its water
  std::vector<accumulation_term> terms;     // the statistics that are on
  zonalstatistic* immobilised = nullptr;    // with glacier resizing and its statistic on
  zonalstatistic* thaw = nullptr;           // with heat flow and its statistic on
  // Per tracer 1..T.
  std::vector<const grid_matrix*> conc_qd, conc_qi;  // "_CONC_QD_<t>_", "_CONC_QI_<t>_"
  std::vector<const stack_matrix*> stored;           // the soil's tracer storage
  std::vector<char> evaporating;
  int tracers = -1;  // T when linked
};

// What one row adds: the subbasins and the queue records (subbasin, zone)
// in the order the row first touches them, each with its partial sums.
struct row_partials {
  std::vector<int> subbasins;
  std::vector<zone_sums> per_subbasin;  // per_subbasin_count per subbasin
  std::vector<int> queue_subbasin, queue_zone;
  std::vector<zone_sums> per_queue;  // direct t = 0..T, then interflow t = 0..T
  void clear() {
    subbasins.clear();
    per_subbasin.clear();
    queue_subbasin.clear();
    queue_zone.clear();
    per_queue.clear();
  }
};

// Where a subbasin's and a queue record's partials stand in a row's
// partials, -1 while the row has not touched them; one per thread.
struct accumulation_slots {
  std::vector<int> subbasin, queue;
};

// The links of one call with the layout of its partial sums. The partial
// sums of a subbasin: the statistic terms, then the glacier resizing, the
// base flow and the thaw depth where they are kept, then the base flow of
// tracers 1..T.
struct accumulation_plan {
  const accumulation_links& links;
  int tracers;                      // T
  double substeps;                  // S [-]
  bool groundwater;                 // the groundwater model takes the base flow
  int layer_count;                  // L
  double nodata;
  std::vector<zone_record>* base_records;  // summed even when their statistic is off
  size_t at_immobilised, at_base, at_thaw, at_tracers;
  size_t per_subbasin_count, per_queue_count;
  std::vector<size_t> queue_offset;  // queue record (s, k) at queue_offset[s] + k
  bool base_kept() const { return !base_records->empty(); }
  accumulation_slots fresh_slots() const {
    const size_t n = queue_offset.size() - 2;
    return accumulation_slots{std::vector<int>(n + 1, -1),
                              std::vector<int>(queue_offset[n + 1], -1)};
  }
};
