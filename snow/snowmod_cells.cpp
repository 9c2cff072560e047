// The snow module's cell loop: every own cell of the process without
// glaciers runs the kernels of snowcover_kernels.h on its grid values. Each
// iteration writes only its own cell (including its value of the input
// grid), so the rows run on threads without locks and the results do not
// depend on the thread count.
#include <omp.h>

#include <algorithm>

#include "modelbase/cell_errors.h"
#include "modelbase/diagstream.h"
#include "modelbase/gridstore.h"
#include "settings/tracer_entry.h"
#include "snow/snowcover_kernels.h"
#include "snow/snowmod.h"
#include "tables/landuse.h"

namespace {
constexpr double LONG_STEP_MINUTES = 720;  // [min] longer steps have a night and a day call
}  // namespace

// Absent grids come back null. The energy-balance grids are looked up only for energy-balance
// methods, and the glacier and permafrost grids only when those parts are on.
void schneemodellklasse::keep_cell_grids() {
  auto own = [this](const char* n) -> grid_matrix* {
    const int i = find_grid(n);
    return i > 0 ? (*store)[i].grid : nullptr;
  };
  // snow_cells and copy_hru_snow_states use a null solid storage as the sign that the lookups have
  // not run yet. While "snowstorage_solid" stays absent, the lookups repeat on every call.
  cell_grid.solid = own("snowstorage_solid");
  cell_grid.liquid = own("snowstorage_liquid");
  cell_grid.total = own("snow_storage_total");
  cell_grid.days = own("days_snow");
  cell_grid.age = own("snow_age");
  cell_grid.snowtemp = is_energy_balance_method(params.method) ? own("snowtemp") : nullptr;
  cell_grid.surftemp = is_energy_balance_method(params.method) ? own("surftemp") : nullptr;
  cell_grid.snow_fraction = own("snow_fraction");
  cell_grid.rain_fraction = own("rain_fraction");
  cell_grid.outflow = own("snowcover_outflow");
  cell_grid.melt_only = own("melt_from_snowcover");
  cell_grid.albedo = own("albedo");
  cell_grid.evaporation = own("snow_evaporation");
  if (glacier_part) {
    cell_grid.firn_melt = own("melt_from_firn");
    cell_grid.ice_melt = own("melt_from_ice");
    cell_grid.glacier_old = own("GlacierizedCellsOld");
    cell_grid.solid_g = own("SolidSnowStorage_onGlacier");
    cell_grid.liquid_g = own("LiquidSnowStorage_onGlacier");
    cell_grid.total_g = own("TotalSnowStorage_onGlacier");
    cell_grid.glacier_melt = own("SnowMelt_onGlacier");
    cell_grid.snowtemp_g = own("snowtemp_onGlacier");
    cell_grid.surftemp_g = own("surftemp_onGlacier");
    cell_grid.evaporation_g = own("SnowEvaporation_onGlacier");
    cell_grid.firn_total = own("firn_WE_stack");
  }
  if (permafrost_on) {
    cell_grid.free_days = own("SnowFreeDaysGrid");
    cell_grid.cover_days = own("SnowCoverDaysGrid");
    cell_grid.thaw = own("PermafrostThawDepth");
    cell_grid.root = own("root_depth1");
  }
}

double schneemodellklasse::landuse_albedo(int row, int col, int day, int month, int year) const {
  const landuse_table_t* table = modelobject::settings().landuse_table;
  // The land-use classes come from layer 1 only.
  const grid_matrix* classes = landuse_layers.size() > 1 ? landuse_layers[1] : nullptr;
  // Without a table the settings' grid holds the land-use albedo of the day.
  if (table == nullptr || classes == nullptr) return (*cell_grid.albedo)[row][col];
  const double index = (*classes)[row][col];
  // A class outside 1..size-1, or a nodata value, falls back to the settings' albedo grid. A class
  // such as 3.7 is truncated to entry 3 by the cast.
  if (!(index >= 1 && index < static_cast<double>(table->size())))
    return (*cell_grid.albedo)[row][col];
  const landuse_entry& entry = (*table)[static_cast<size_t>(index)];
  // The query only reads the table; what it reports to the diagnostics
  // stream is written as whole entries, one thread at a time.
  return entry.albedo_at_date(*diag, day, month, year, 1, row, col, (*elevation)[row][col]);
}

// Only steps above 720 minutes compute the daylight share. snow_cells reads night_share under the
// same condition, so shorter steps never use it.
void schneemodellklasse::set_step_date(int64_t hour, int64_t day, int64_t month, int64_t year) {
  cur_hour = hour;
  cur_day = day;
  cur_month = month;
  cur_year = year;
  if (time_interval > LONG_STEP_MINUTES) daylight_fraction();
}

void schneemodellklasse::snow_cells(int day, int month, int year) {
  if (flow_control == 0) return;
  // A water input must have been chosen through set_water_input first; otherwise the step is fatal
  // 1.
  if (input == nullptr)
    fail_fatal(*diag, 1, "no water input chosen for ", name);
  if (cell_grid.solid == nullptr) keep_cell_grids();
  // The tracer input grids are looked up once. Slot 0 stays null because tracers are numbered from
  // 1.
  if (tracer_count > 0 && tracer_inputs.empty()) {
    tracer_inputs.assign(static_cast<size_t>(tracer_count) + 1, nullptr);
    for (int j = 1; j <= tracer_count; ++j)
      tracer_inputs[static_cast<size_t>(j)] =
          (*store)[require_one_of_3_grids("concflux_tracer_" + std::to_string(j) + "_irrigation",
                                          "concflux_tracer_" + std::to_string(j) + "_input",
                                          "!!_no_entry_!!")]
              .grid;
  }
  // The input pointer is refreshed on every call, since set_water_input can choose another grid
  // between steps.
  cell_grid.input = input;

  // Everything a cell needs besides its grids is gathered once here and then only read by all
  // cells of the step.
  step_values v;
  v.p.method = params.method;
  v.p.T0R = params.T0R;
  v.p.transzone = params.transzone;
  v.p.T0 = params.T0;
  v.p.CWH = params.CWH;
  v.p.CRFR = params.CRFR;
  v.p.C0 = params.C0;
  v.p.C1 = params.C1;
  v.p.C2 = params.C2;
  v.p.LWINcorr = params.LWINcorr;
  v.p.LWOUTcorr = params.LWOUTcorr;
  v.p.EnBalScaling = params.EnBalScaling;
  v.p.interval_min = time_interval;
  v.p.steps_per_day = steps_per_day;
  v.g.method = glacier.method;
  v.g.T0 = params.T0;
  v.g.steps_per_day = steps_per_day;
  v.g.DDFice = glacier.DDFice;
  v.g.DDFfirn = glacier.DDFfirn;
  v.g.DDFsnow = glacier.DDFsnow;
  v.g.MF = glacier.MF;
  v.g.debris_scaling = glacier.debris_scaling;
  v.rmf = seasonal_rmf(day, month);
  // Without the glacier part, the ice and snow day factors stay 0.
  v.a_ice = glacier_part ? seasonal_aice(day, month) : 0;
  v.a_snow = glacier_part ? seasonal_asnow(day, month) : 0;
  // Short steps get a night share of 0.
  v.night = time_interval > LONG_STEP_MINUTES ? night_share : 0;
  v.day = day;
  v.month = month;
  v.year = year;

  // The cells of hydrologic response units copy their master afterwards.
  own_cell_loop(zone_grid, row_shares::one_at_a_time)
      .followers_of(master_hru)
      .checking("snow cover")
      .run([&](int r, int c, const finite_check& finite) { snow_cell(r, c, v, finite); });
}

// Absent optional grids contribute 0, except the radiation correction, which contributes the
// neutral factor 1. A cell counts as a lake only when lake handling is on, both lake grids exist,
// and both the code and the ponding are positive there.
snow_forcing schneemodellklasse::forcing_at(int r, int c, double albedo_now, double rmf) const {
  snow_forcing in;
  in.input = (*cell_grid.input)[r][c];
  in.wind = wind_speed != nullptr ? (*wind_speed)[r][c] : 0;
  in.humidity = air_humidity != nullptr ? (*air_humidity)[r][c] : 0;
  in.cloudiness = cloudiness != nullptr ? (*cloudiness)[r][c] : 0;
  in.vapor_pressure = vapor_pressure != nullptr ? (*vapor_pressure)[r][c] : 0;
  in.radiation = global_radiation != nullptr ? (*global_radiation)[r][c] : 0;
  in.has_correction = radiation_correction != nullptr;
  in.correction = in.has_correction ? (*radiation_correction)[r][c] : 1;
  in.elevation = (*elevation)[r][c];
  in.albedo = albedo_now;
  in.deposition_index = deposition_index != nullptr ? (*deposition_index)[r][c] : 0;
  in.has_surface_temperature = surface_temperature != nullptr;
  in.surface_temperature = in.has_surface_temperature ? (*surface_temperature)[r][c] : 0;
  in.lake = lake_flow_control != 0 && lake_codes != nullptr && ponding != nullptr &&
            (*lake_codes)[r][c] > 0 && (*ponding)[r][c] > 0;
  in.rmf = rmf;
  return in;
}

void schneemodellklasse::snow_cell(int r, int c, const step_values& v, const finite_check& finite) {
  // The outflow and melt grids are reset first, so a cell that melts nothing reports 0 rather than
  // the last step's value.
  const bool energy = is_energy_balance_method(params.method);
  const double t = (*temperature)[r][c];
  const double t_night = (*temperature_night)[r][c];
  (*cell_grid.outflow)[r][c] = 0;
  (*cell_grid.melt_only)[r][c] = 0;
  if (cell_grid.glacier_melt != nullptr) (*cell_grid.glacier_melt)[r][c] = 0;
  // The total before the step decides the albedo choice below.
  const double previous_total = (*cell_grid.total)[r][c];
  // The land-use albedo is asked for only where the cell has too little snow
  // for the snow albedo.
  double ground = -1;
  // ground starts at -1, so the land-use albedo is computed at most once per cell and reused. For
  // example, a total of 1.0 computes it here, and the snow tail reuses it.
  auto ground_albedo = [&] {
    if (ground < 0) ground = landuse_albedo(r, c, v.day, v.month, v.year);
    return ground;
  };
  const double albedo_now =
      previous_total > 2.5
          ? snow_albedo(params.ALBsnow_min, params.ALBsnow_max, (*cell_grid.age)[r][c], t)
          : ground_albedo();
  double g = 0;
  if (glacier_grid != nullptr) {
    // The glacier share is clamped to 0..1. A value of 1.3 counts as 1, and -0.2 counts as 0,
    // which sends the cell down the snow-only branch. The old glacier grid keeps the unclamped
    // value.
    g = std::clamp((*glacier_grid)[r][c], 0.0, 1.0);
    (*cell_grid.firn_melt)[r][c] = 0;
    (*cell_grid.ice_melt)[r][c] = 0;
    if (cell_grid.glacier_old != nullptr) (*cell_grid.glacier_old)[r][c] = (*glacier_grid)[r][c];
  }

  snow_part part;
  part.solid = (*cell_grid.solid)[r][c];
  part.liquid = (*cell_grid.liquid)[r][c];
  part.total = part.solid + part.liquid;
  if (energy) {
    part.pack_temperature = (*cell_grid.snowtemp)[r][c];
    part.surface_temperature = (*cell_grid.surftemp)[r][c];
  }
  // A reference into the input grid: the cell writes its own input value back after the step,
  // since the kernels may change in.input.
  double& water_input = (*cell_grid.input)[r][c];
  snow_forcing in = forcing_at(r, c, albedo_now, v.rmf);
  // The rain and snow fractions start from the values stored in the grids.
  snow_fractions fractions{(*cell_grid.snow_fraction)[r][c], (*cell_grid.rain_fraction)[r][c]};

  if (g > 0) {
    glacier_cell(r, c, v, in, part, fractions);
  } else {
    // Tracers mix in before the snow step, using the snow water and water input from before melt.
    // Radioactive ones decay first.
    for (int j = 1; j <= tracer_count; ++j) {
      const module_tracer& tr = tracers[static_cast<size_t>(j)];
      const tracer_entry& entry = tracer_list[j];
      double& stored = tr.storage[r][c];
      if (entry.radioactive == 1) stored *= tr.decay_factor;
      stored = tracer_after_input(entry.evaporating == 1, stored,
                                  (*tracer_inputs[static_cast<size_t>(j)])[r][c],
                                  part.solid + part.liquid, water_input);
    }
    // Updates part and fractions in place and returns the outflow and the melt that moved.
    const snow_step_result step = snow_part_step(v.p, in, t, t_night, v.night, part, fractions);
    (*cell_grid.outflow)[r][c] = step.outflow;
    // The melt-only grid takes the whole outflow, but only when melt moved into the liquid
    // storage; otherwise it stays 0.
    if (step.melt_moved > 0) (*cell_grid.melt_only)[r][c] = step.outflow;
    // Cells without a glacier share hold no snow in the glacier storages.
    if (cell_grid.solid_g != nullptr) {
      (*cell_grid.solid_g)[r][c] = 0;
      (*cell_grid.liquid_g)[r][c] = 0;
      (*cell_grid.total_g)[r][c] = 0;
    }
    // After the step, each tracer releases with the outflow, based on the remaining liquid and
    // solid storage.
    for (int j = 1; j <= tracer_count; ++j) {
      const module_tracer& tr = tracers[static_cast<size_t>(j)];
      tr.flux[r][c] =
          tracer_release(tracer_list[j].evaporating == 1, tr.storage[r][c], step.outflow,
                         part.liquid, part.solid, tracer_list[j].max_conc);
    }
  }
  water_input = in.input;
  (*cell_grid.solid)[r][c] = part.solid;
  (*cell_grid.liquid)[r][c] = part.liquid;
  (*cell_grid.snow_fraction)[r][c] = fractions.snow;
  (*cell_grid.rain_fraction)[r][c] = fractions.rain;
  if (energy) {
    (*cell_grid.snowtemp)[r][c] = part.pack_temperature;
    (*cell_grid.surftemp)[r][c] = part.surface_temperature;
    if (cell_grid.evaporation != nullptr) (*cell_grid.evaporation)[r][c] = part.sublimation;
  }

  snow_tail_state tail{(*cell_grid.days)[r][c], (*cell_grid.age)[r][c], albedo_now};
  // The land-use albedo enters the tail only when the total is 5 or less. The two thresholds
  // differ: a total of 3 uses the snow albedo for the step but still computes the land-use albedo
  // for the tail.
  snow_tail(v.p, params.ALBsnow_min, params.ALBsnow_max, t, water_input, part.total,
            part.total > 5 ? 0.0 : ground_albedo(), tail);
  (*cell_grid.days)[r][c] = tail.days_snow;
  (*cell_grid.age)[r][c] = tail.age;
  (*cell_grid.albedo)[r][c] = tail.albedo;
  (*cell_grid.total)[r][c] = part.total;
  // The glacier total is rebuilt from its parts on every cell, including cells without glaciers,
  // where it comes out 0.
  if (cell_grid.solid_g != nullptr)
    (*cell_grid.total_g)[r][c] = (*cell_grid.solid_g)[r][c] + (*cell_grid.liquid_g)[r][c];
  // The finite check reports the named values. A glacier entry whose grid is absent is checked as
  // 0.
  finite({{"snowcover_outflow", (*cell_grid.outflow)[r][c]},
          {"snowstorage_solid", part.solid},
          {"snowstorage_liquid", part.liquid},
          {"snow_storage_total", part.total},
          {"water input", water_input},
          {"snow_age", tail.age},
          {"albedo", tail.albedo},
          {"melt_from_ice", glacier_grid != nullptr ? (*cell_grid.ice_melt)[r][c] : 0.0},
          {"SnowMelt_onGlacier",
           cell_grid.glacier_melt != nullptr ? (*cell_grid.glacier_melt)[r][c] : 0.0},
          {"TotalSnowStorage_onGlacier",
           cell_grid.total_g != nullptr ? (*cell_grid.total_g)[r][c] : 0.0}});
  // The permafrost counters use the snow total after the step.
  if (permafrost_on) {
    const permafrost_params frost{permafrost.Max_SWE_SnowFree, permafrost.Min_Snow_Age_Refreeze};
    permafrost_cell pc{(*cell_grid.cover_days)[r][c], (*cell_grid.free_days)[r][c],
                       (*cell_grid.thaw)[r][c], (*cell_grid.root)[r][c]};
    permafrost_tail(frost, part.total, steps_per_day, (*thaw_coefficient)[r][c], pc);
    (*cell_grid.cover_days)[r][c] = pc.cover_days;
    (*cell_grid.free_days)[r][c] = pc.free_days;
    (*cell_grid.thaw)[r][c] = pc.thaw_depth;
    (*cell_grid.root)[r][c] = pc.root_depth;
  }
}

// Method 13 runs the snow kernel on the cell part and then on the glacier part. The glacier call
// receives the same fractions, so the glacier part keeps the cell part's split.
void schneemodellklasse::glacier_cell(int r, int c, const step_values& v, snow_forcing& in,
                                      snow_part& part, snow_fractions& fractions) {
  const double t = (*temperature)[r][c];
  const int m = glacier.method;
  // Static glaciers have no storages of their own, so on_glacier stays default and only the cell
  // part is used.
  const bool storages = cell_grid.solid_g != nullptr;
  snow_part on_glacier;
  if (storages) {
    on_glacier.solid = (*cell_grid.solid_g)[r][c];
    on_glacier.liquid = (*cell_grid.liquid_g)[r][c];
    on_glacier.total = on_glacier.solid + on_glacier.liquid;
  }
  const double radiation = glacier_radiation != nullptr ? (*glacier_radiation)[r][c] : 0;
  double moved = 0;    // snow melt moved into the cell part's liquid storage
  double moved_g = 0;  // the same of the glacier part
  if (m == 13) {
    // The snow method melts both parts; the glacier part keeps the split.
    const double t_night = (*temperature_night)[r][c];
    const snow_step_result own =
        snow_part_step(v.p, in, t, t_night, v.night, part, fractions, false, false);
    (*cell_grid.outflow)[r][c] = own.outflow;
    if (own.melt_moved > 0) (*cell_grid.melt_only)[r][c] = own.outflow;
    moved = own.melt_moved;
    if (storages) {
      if (is_energy_balance_method(params.method)) {
        on_glacier.pack_temperature = (*cell_grid.snowtemp_g)[r][c];
        on_glacier.surface_temperature = (*cell_grid.surftemp_g)[r][c];
      }
      snow_forcing glacier_in = in;
      const snow_step_result g_step =
          snow_part_step(v.p, glacier_in, t, t_night, v.night, on_glacier, fractions, true);
      (*cell_grid.glacier_melt)[r][c] = g_step.outflow;
      moved_g = g_step.melt_moved;
      if (is_energy_balance_method(params.method)) {
        (*cell_grid.snowtemp_g)[r][c] = on_glacier.pack_temperature;
        (*cell_grid.surftemp_g)[r][c] = on_glacier.surface_temperature;
        if (cell_grid.evaporation_g != nullptr)
          (*cell_grid.evaporation_g)[r][c] = on_glacier.sublimation;
      }
    }
  } else {
    // One calculation with T whatever the step: no refreezing, no deposition.
    const double f = snow_share(t, params.T0R, params.transzone);
    const double p = in.input;
    fractions.snow = f * p;
    fractions.rain = (1 - f) * p;
    const double previous = part.total;
    part.solid += f * p;
    part.liquid += (1 - f) * p;
    // The melt uses the total from before the new input.
    const double melt = glacier_snow_melt(v.g, t, previous, v.a_snow, radiation);
    // Liquid above the holding capacity CWH leaves as outflow. moved receives the snow melt that
    // went into the liquid storage.
    const double outflow = release_liquid(params.CWH, melt, part, moved);
    (*cell_grid.outflow)[r][c] = outflow;
    if (moved > 0) (*cell_grid.melt_only)[r][c] = outflow;
    if (storages) {
      const double previous_g = on_glacier.total;
      on_glacier.solid += f * p;
      on_glacier.liquid += (1 - f) * p;
      const double melt_g = glacier_snow_melt(v.g, t, previous_g, v.a_snow, radiation);
      (*cell_grid.glacier_melt)[r][c] = release_liquid(params.CWH, melt_g, on_glacier, moved_g);
    }
  }

  // The glacier surface melts once the snow on it is gone; static glaciers
  // have no storages of their own and look at the cell's.
  const double solid_on_glacier = storages ? on_glacier.solid : part.solid;
  const double snow_melt = storages ? moved_g : moved;
  // Ice and firn melt only above T0 and only once no solid snow is left on the glacier surface.
  if (t > params.T0 && solid_on_glacier <= 0) {
    // Debris values at or below nodata + 1 count as none, which gives the factor 1.
    const double debris_factor =
        debris != nullptr && (*debris)[r][c] > nodata + 1 ? (*debris)[r][c] : 1;
    const bool dynamic = is_dynamic_glacier_method(m);
    double* layers = dynamic ? firn_stack[r][c] : nullptr;
    // Only dynamic methods read the firn stack. A negative top value counts as 0 firn.
    const double firn_total = dynamic ? std::max(layers[0], 0.0) : 0;
    const glacier_melt melt =
        glacier_surface_melt(v.g, t, static_cast<int>((*glacier_grid)[r][c]), firn_total, snow_melt,
                             debris_factor, v.a_ice, v.a_snow, radiation);
    if (melt.ice > 0) (*cell_grid.ice_melt)[r][c] = melt.ice;
    // Firn melt is added to the grid, while ice melt above replaces it.
    if (melt.firn > 0) {
      (*cell_grid.firn_melt)[r][c] += melt.firn;
      if (dynamic) {
        // Dynamic glaciers take the melt out of the firn layers. What the layers cannot cover is
        // added to the ice melt, and the firn total grid follows the stack's top value.
        const double rest = take_from_firn(layers, glacier.firn_levels, melt.firn);
        (*cell_grid.ice_melt)[r][c] += rest;
        (*cell_grid.firn_total)[r][c] = layers[0];
      }
    }
  }
  if (storages) {
    (*cell_grid.solid_g)[r][c] = on_glacier.solid;
    (*cell_grid.liquid_g)[r][c] = on_glacier.liquid;
  }
}

void schneemodellklasse::copy_hru_snow_states() {
  const std::vector<hru_entry>* units = modelobject::settings().hru_list;
  // Without an active module, units, or both unit grids, there is nothing to copy.
  if (flow_control == 0 || units == nullptr || hru == nullptr || master_hru == nullptr) return;
  // Dynamic glacier methods stop with fatal 1 instead of copying.
  if (is_dynamic_glacier_method(glacier.method))
    fail_fatal(*diag, 1, "the copies of dynamic glacier states are not built yet: ", name,
               " cannot copy them to the cells of hydrologic response units");
  if (cell_grid.solid == nullptr) keep_cell_grids();
  std::vector<grid_matrix*> copied = {
      cell_grid.total,   cell_grid.solid,         cell_grid.liquid,        cell_grid.days,
      cell_grid.age,     cell_grid.snow_fraction, cell_grid.rain_fraction, cell_grid.albedo,
      cell_grid.outflow, cell_grid.melt_only};
  // Methods above 4 also copy whichever of these five grids the store holds.
  if (params.method > 4)
    for (const char* n : {"snowtemp", "surftemp", "input_mass", "mobile_mass", "deposition"}) {
      const int i = find_grid(n);
      if (i > 0) copied.push_back((*store)[i].grid);
    }
  if (glacier_part) {
    copied.push_back(cell_grid.firn_melt);
    copied.push_back(cell_grid.ice_melt);
  }
  // The placeholder at element 0 is not a unit.
  const int unit_count = static_cast<int>(units->size()) - 1;
  // Copies only: nothing a cell does can fail.
  own_cell_loop(zone_grid, row_shares::one_at_a_time)
      .on_this_process()
      .run_noting([&](int r, int c) {
        // Only cells whose master grid is nodata take a master's values; every other cell keeps
        // its own.
        if ((*master_hru)[r][c] != nodata) return;
        const double unit = (*hru)[r][c];
        // A unit number outside the list names no master: the cell keeps its values.
        if (!(unit >= 1 && unit <= unit_count)) return;
        const hru_entry& master = (*units)[static_cast<size_t>(unit)];
        // Each listed grid gets the value of the unit's master cell, at the row and column the
        // unit list gives.
        for (grid_matrix* g : copied) (*g)[r][c] = (*g)[master.row][master.col];
      });
}
