// Dump files of soil columns that leave their valid range (see soilcolumn_dump.h).
#include "soilwater/soilcolumn_dump.h"

#include <algorithm>
#include <cstdio>

#include "modelbase/diagstream.h"
#include "modelbase/outputfile.h"
#include "modelbase/run_files.h"

namespace {

// Absolute bound on the base flow: check_column flags any value outside -10..10, and repair_column
// clamps to that range.
constexpr double BASEFLOW_LIMIT = 10;        // [m s-1] beyond this the base flow fails
// Tolerance above theta_sat before a layer counts as oversaturated; repair then sets it back to
// theta_sat itself, not to theta_sat plus this margin.
constexpr double SATURATION_MARGIN = 0.001;  // [m3 m-3] above theta_sat that still passes
constexpr double TEMPERATURE_LIMIT = 70;     // [degC]
constexpr double EXTREME_MARGIN = 0.001;     // [K] a local extreme must pass its references by this
constexpr int CLOSE_CODE = 199;
// Matches the five references built for a layer below layer 1; layer 1 gets four.
constexpr int MAX_REFERENCES = 5;

// The references of layer k (1..n-1): the layer before the iteration and
// its neighbours before and after (the surface temperature above layer 1).
int references(int k, const double* t_before, const double* t, double t_surface, double* ref) {
  int count = 0;
  ref[count++] = t_before[k];
  // Layer 1 has no layer above it, so the surface temperature stands in for it.
  if (k == 1) {
    ref[count++] = t_surface;
  } else {
    ref[count++] = t_before[k - 1];
    ref[count++] = t[k - 1];
  }
  // Reads layer k+1, so callers pass only k up to n-1.
  ref[count++] = t_before[k + 1];
  ref[count++] = t[k + 1];
  return count;
}

// +1 local maximum, -1 local minimum, 0 neither.
int extreme(double value, const double* ref, int count) {
  bool above = true, below = true;
  for (int i = 0; i < count; ++i) {
    // Both flags must hold for every reference, so one reference within the margin makes the value
    // no extreme.
    above = above && value > ref[i] + EXTREME_MARGIN;
    below = below && value < ref[i] - EXTREME_MARGIN;
  }
  return above ? 1 : below ? -1 : 0;
}

}  // namespace

void DumpSnapshot::take(int layers_n, const double* const* arrays, int count) {
  // Arrays are indexed 0..n with layer k at index k. Example: layers_n 3 and count 2 give 8
  // doubles, array i at offset 4i.
  const size_t per = static_cast<size_t>(layers_n) + 1;
  layers.resize(per * static_cast<size_t>(count));
  for (int i = 0; i < count; ++i)
    std::copy(arrays[i], arrays[i] + per,
              layers.begin() + static_cast<std::ptrdiff_t>(per * static_cast<size_t>(i)));
}

DumpCheck check_column(int layers, const double* theta, const double* theta_sat, double baseflow,
                       const double* t_before, const double* t, double t_surface) {
  DumpCheck c;
  // Heat is checked only when both temperature arrays are given; water and base flow are always
  // checked. Each check keeps the first failing layer, and 0 means no failure.
  c.baseflow = baseflow < -BASEFLOW_LIMIT || baseflow > BASEFLOW_LIMIT;
  for (int k = 1; k <= layers; ++k)
    if (theta[k] < 0 || theta[k] > theta_sat[k] + SATURATION_MARGIN) {
      c.water = k;
      break;
    }
  if (t_before == nullptr || t == nullptr) return c;
  double ref[MAX_REFERENCES];
  // Layer n is never tested, since its references would need layer n+1.
  for (int k = 1; k < layers; ++k) {
    const bool out = t[k] < -TEMPERATURE_LIMIT || t[k] > TEMPERATURE_LIMIT;
    if (out || extreme(t[k], ref, references(k, t_before, t, t_surface, ref)) != 0) {
      c.heat = k;
      break;
    }
  }
  return c;
}

void repair_column(const DumpCheck& check, int layers, double* theta, const double* theta_sat,
                   double& baseflow, const double* t_before, double* t, double t_surface) {
  if (check.baseflow) baseflow = std::clamp(baseflow, -BASEFLOW_LIMIT, BASEFLOW_LIMIT);
  // One failing layer triggers the fix on every layer.
  if (check.water != 0)
    for (int k = 1; k <= layers; ++k) {
      if (theta[k] < 0) theta[k] = 0;
      if (theta[k] > theta_sat[k] + SATURATION_MARGIN) theta[k] = theta_sat[k];
    }
  if (check.heat == 0 || t == nullptr || t_before == nullptr) return;
  // Clamps all layers 1..n, including layer n, which the check leaves out.
  for (int k = 1; k <= layers; ++k) t[k] = std::clamp(t[k], -TEMPERATURE_LIMIT, TEMPERATURE_LIMIT);
  // From the top down, each layer against its neighbours as they stand.
  double ref[MAX_REFERENCES];
  // Top down, so layer k compares with layer k-1 as already repaired; a value beyond all
  // references is moved to the largest or smallest of them.
  for (int k = 1; k < layers; ++k) {
    const int count = references(k, t_before, t, t_surface, ref);
    const int e = extreme(t[k], ref, count);
    if (e > 0) t[k] = *std::max_element(ref, ref + count);
    if (e < 0) t[k] = *std::min_element(ref, ref + count);
  }
}

std::string dump_file_name(const DumpCheck& check, int row, int col, int substep, int year,
                           int month, int day, int hour) {
  std::string name;
  // Example: heat at layer 2 with a failed base flow gives
  // "heat(2)_dgw_dump_row_5_col_7_substep_1_" followed by the year and the zero-padded month, day
  // and hour.
  if (check.heat != 0) name += "heat(" + std::to_string(check.heat) + ")_";
  if (check.water != 0) name += "theta(" + std::to_string(check.water) + ")_";
  if (check.baseflow) name += "dgw_";
  char tail[128];
  std::snprintf(tail, sizeof tail, "dump_row_%d_col_%d_substep_%d_%d%02d%02d%02d.dmp", row, col,
                substep, year, month, day, hour);
  return name + tail;
}

bool write_dump_file(run_files& files, const std::string& name, const DumpSnapshot& s, int layers, int vegetation,
                     bool heat) {
  // Built whole in memory and written under a temporary name: a full disk
  // leaves no cut-short dump under the final name.
  std::string content;
  bool ok = true;
  auto put = [&](const auto& v) {
    content.append(reinterpret_cast<const char*>(&v), sizeof v);
  };
  auto put_doubles = [&](const double* v, size_t count) {
    content.append(reinterpret_cast<const char*>(v), count * sizeof(double));
  };
  const size_t per = static_cast<size_t>(layers) + 1;
  // A negative vegetation count writes one transpiration value and no land-use values.
  const size_t v = static_cast<size_t>(std::max(vegetation, 0));
  // The byte order of the fields below is the file layout. Each array is cut to its vector's size,
  // so a short vector writes fewer bytes.
  put(static_cast<int32_t>(s.roots));
  put(s.mean_suction);
  put(s.w);
  put(s.baseflow);
  put_doubles(s.transpiration.data(), std::min(v + 1, s.transpiration.size()));
  put_doubles(s.layers.data(), std::min(per * DUMP_WATER_ARRAYS, s.layers.size()));
  if (heat) {
    const size_t first = per * DUMP_WATER_ARRAYS;
    // The heat arrays follow the water arrays in the same snapshot block.
    if (s.layers.size() >= first + per * DUMP_HEAT_ARRAYS)
      put_doubles(s.layers.data() + first, per * DUMP_HEAT_ARRAYS);
    else
      ok = false;
    put(s.dt_heat);
  }
  put(static_cast<int32_t>(s.soil_type));
  put_doubles(s.landuse.data(), std::min(v, s.landuse.size()));
  for (int value : {s.hour, s.day, s.month, s.year}) put(static_cast<int32_t>(value));
  put(s.water_substeps);
  put(s.dt_water);
  if (heat) {
    put(s.heat_substeps);
    put(static_cast<int32_t>(s.ratio));
    put(s.t_air);
  }
  // A snapshot short of its heat arrays is no dump a reader can take.
  if (!ok) return false;
  return files.write_whole_file(name, "dump file", content);
}

int64_t record_dump(DumpControl& control, const std::string& name, const DumpSnapshot& snapshot,
                    int layers, int vegetation, bool heat) {
  int64_t count = 0;
  {
    const std::lock_guard<std::mutex> guard(control.lock);
    // A max_files of 0 means no limit. The counter rises even when the limit stops the write, and
    // its value is what report_repair tests.
    if (control.max_files == 0 || control.counter < control.max_files)
      write_dump_file(*control.files, name, snapshot, layers, vegetation, heat);
    count = ++control.counter;
  }
  if (!control.close_after_dump) return count;
  // With no diagnostic stream, the close code is thrown directly.
  if (control.diag == nullptr) throw CLOSE_CODE;
  int code = CLOSE_CODE;
#pragma omp critical(velmo_diag)
  // The message goes out outside the mutex, in the critical section shared with the other
  // diagnostic writes. Whatever int fail_fatal throws is rethrown; if it returns, the close code
  // is thrown.
  try {
    fail_fatal(*control.diag, CLOSE_CODE,
               "\n\n -------- command line option -closeAfterDump active! "
               "---------------------------------------------\n\n",
               " a dumpfile has been written and Velmo aborts now.\n", std::string(61, '-'),
               "\n\n");
  } catch (int e) {
    code = e;
  }
  throw code;
}

void report_repair(DumpControl& control, int64_t count) {
  // Reports only while the dump count is within a nonzero limit. The report at exactly the limit
  // adds the note that later ones are dropped.
  if (control.diag == nullptr || control.max_files == 0 || count > control.max_files) return;
  const char* closing =
      count == control.max_files ? "\n continuing from now on without that message..." : "";
#pragma omp critical(velmo_diag)
  diag_entry(*control.diag,
             "DEBUG: \n ---- command line option -repairAfterDump active! --------\n",
             "setting the misbehaving parameter back to what is expected of it :-)", closing);
}

void act_on_dump(DumpControl& control, const DumpRequest& request) {
  // Nothing is written or reported for a column that passed.
  if (!request.check.failed()) return;
  const int64_t count = record_dump(control, request.name, request.snapshot, request.layers,
                                    request.vegetation, request.heat);
  // Reached only when close_after_dump is off, since record_dump throws otherwise.
  if (control.repair_after_dump) report_repair(control, count);
}
