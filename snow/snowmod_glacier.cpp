/*
 * Reads the [ice_firn] and [permafrost] control sections into their settings structs, checking
 * each value the later set-up depends on, and provides stateless helpers that set-up applies per
 * cell, per subbasin and per glacier. The section readers take keyed values through the
 * modelobject reader in a fixed order that must match the file. They stop with a fatal diagnostic
 * on bad input and only warn for the optional last line. add_glacier_share sums subbasin shares,
 * initial_firn_level and initial_glacier_size give starting values, and build_glacier_list groups
 * cells by glacier code and sizes each glacier by the volume-area relation.
 */
#include "snow/snowmod_glacier.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include "modelbase/diagstream.h"
#include "modelbase/modelobject.h"
#include "modelbase/textutil.h"

namespace {

// Area floor in km2 for a glacier's start: a glacier whose summed cell shares give less, down to
// zero, still starts with this area and a volume from it.
constexpr double SMALLEST_GLACIER_AREA = 0.01;        // [km2]
constexpr double SMALLEST_REFERENCE_VOLUME = 0.0543;  // of 0.01 km2 with 28.5, 1.36

}  // namespace

void read_glacier_section(modelobject& reader, DiagStream& diag, std::FILE* file,
                          glacier_parameters& p) {
  std::string rest;
  // The three lambdas bind the file and the rest buffer, so each read below names only its key and
  // target; the calls run in the order of the section's lines, and each keyed read must meet its
  // line in that order.
  auto value = [&](const char* key, double& target) {
    reader.read_value(file, "%lf", target, key, rest);
  };
  auto grid = [&](snow_grid_file& g, const char* name_key, const char* code_key) {
    reader.read_value(file, "%s", g.name, name_key, rest);
    reader.read_value(file, "%d", g.write_code, code_key, rest);
  };
  auto statistic = [&](snow_statistics_file& s, const char* key) {
    // Name and code come from one keyed line, as text then integer.
    reader.read_two_values(file, "%s%d", s.name, s.code, key, rest);
  };
  const char* header = "\n------------- Fatal Error: -------------\n";

  // Accepted are 1 and 2 (static) and 11, 12, 13 (dynamic); any other value stops before the DDF
  // lines are read.
  reader.read_value(file, "%d", p.method, "Glacier-Method for ", rest);
  if (p.method != 1 && p.method != 2 && !is_dynamic_glacier_method(p.method))
    fail_fatal(diag, 80,
               "\n-----------Fatal Error:----------\nMethod for glacier melt must be 1(resp 11 for "
               "dynamic model; t-index)\n or 2 (resp. 12 for dynamic model; t-index with "
               "correction by radiation) or 13 (dynamic glaciers with T-Index for ice and firn "
               "and the melt method used for snow as in the snow model)");
  value("DDFice  for ", p.DDFice);
  value("DDFfirn for ", p.DDFfirn);
  value("DDFsnow for ", p.DDFsnow);
  value("MF  for ", p.MF);
  value("Aice_min for ", p.Aice_min);
  value("Aice_max for ", p.Aice_max);
  value("Asnow_min for ", p.Asnow_min);
  value("Asnow_max for ", p.Asnow_max);
  value("kice_els for ", p.kice_els);
  value("kfirn_els ", p.kfirn_els);
  value("ksnow_els for ", p.ksnow_els);
  value("initial Qice_els for ", p.Qice0);
  value("initial Qfirn_els ", p.Qfirn0);
  value("initial Qsnow_els for ", p.Qsnow0);
  grid(p.firn_melt, "name of the firn grid for ", "write code for firn grid for ");
  statistic(p.firn_statistic, "name of the qfirn-statistic-file for ");
  grid(p.ice_melt, "name of the ice grid for ", "write code for ice grid for ");
  statistic(p.ice_statistic, "name of the qice-statistic-file for ");
  statistic(p.total_statistic, "name of the qglac-statistic-file for ");
  // Static methods stop here, so every field read below keeps its default from glacier_parameters,
  // for instance relSizeNewGlacier 0.25.
  if (!is_dynamic_glacier_method(p.method)) return;

  statistic(p.snow_on_ice_statistic, "name of the qSnowOnGlac-statistic-file for ");
  reader.read_value(file, "%d", p.readgrid, "read grid parameter for glacier model ", rest);
  // Lines 25 to 27 and 53 have no key: each is read whole, so that a short
  // line is never completed from the next one.
  auto next_line = [&]() {
    char line[1201] = {};
    // At end of file or on a read error an empty string comes back; sscanf on it returns EOF,
    // which each check below counts as too few values.
    if (std::fgets(line, sizeof line, file) == nullptr) return std::string();
    // With no newline in the buffer, the line was longer than 1200 characters or ended the file:
    // its rest is consumed, so the next call starts on the following line.
    if (std::strchr(line, '\n') == nullptr) modelobject::read_line_rest(file, rest);
    return std::string(line);
  };
  std::string line = next_line();
  // All three must convert and both doubles must be readable: "3 2500" converts two and stops with
  // 80, as does "3 2500 x".
  if (std::sscanf(line.c_str(), "%d%lf%lf", &p.firn_levels, &p.firn_base, &p.deltafirnper100m) < 3 ||
      !readable_number(p.firn_base) || !readable_number(p.deltafirnper100m))
    fail_fatal(diag, 80, header, "Could not read the three parameters firn_levels (int),\n",
               "firn_base (double), and deltafirnper100m (double)  \n",
               "for dynamic glacier modelling ");
  // The yearly update writes layer 1: a stack without it has nowhere to go.
  if (p.firn_levels < 1)
    fail_fatal(diag, 80, header,
               "The number of firn levels must be at least 1 for dynamic "
               "glacier modelling, not ",
               p.firn_levels);

  line = next_line();
  // "15 9" gives day 15 and month 9; "15" alone converts one value and stops.
  if (std::sscanf(line.c_str(), "%d%d", &p.eval_day, &p.eval_month) < 2)
    fail_fatal(diag, 80, header, "Could not read the two parameters GMBEvalDay (int 1...31)\n",
               "and GMBEvalMonth (int 1..12) for dynamic glacier modelling ");
  // Day first, then month, as the reading message says: a swapped line would
  // never match a date, and the glaciers would never be updated.
  if (p.eval_day < 1 || p.eval_day > 31 || p.eval_month < 1 || p.eval_month > 12)
    fail_fatal(diag, 80, header, "GMBEvalDay (int 1...31) ", p.eval_day,
               " and GMBEvalMonth (int 1..12) ", p.eval_month,
               ": out of range for dynamic glacier modelling (first the day, then the month)");
  // Station rows of 365 or 360 days never come to a date their calendar
  // lacks: the glaciers would never be updated. (A Gregorian date that
  // only some years have, or none, stays as it always was.)
  const calendar_kind calendar = reader.settings().calendar;
  if (calendar != calendar_kind::gregorian &&
      !is_day_of_calendar(calendar, p.eval_month, p.eval_day))
    fail_fatal(diag, 80, "[ice_firn]: the evaluation date of the dynamic glaciers is GMBEvalDay ",
               p.eval_day, " and GMBEvalMonth ", p.eval_month, ", but the station rows follow ",
               calendar_words(calendar),
               ", which has no such date: the yearly glacier update would never come");

  line = next_line();
  // numElevBands is bounded above only: zero or a negative count passes here.
  if (std::sscanf(line.c_str(), "%lf%lf%d%d", &p.VAscaling, &p.VAexponent, &p.numElevBands,
                  &p.extraWeightFactorBand0) < 4 ||
      !readable_number(p.VAscaling) || !readable_number(p.VAexponent))
    fail_fatal(diag, 80, header,
               "Could not read the four parameters VAscaling, VAexponent, numElevBands and "
               "extraWeightFactorBand0\n",
               "for Volume-Area-Relation in dynamic glacier modelling ");
  // Each glacier keeps one record per band: the count is bounded before any
  // glacier allocates them.
  if (p.numElevBands > MAX_GLACIER_ELEVATION_BANDS)
    fail_fatal(diag, 80, header, "numElevBands ", p.numElevBands, ": more than ",
               MAX_GLACIER_ELEVATION_BANDS, " elevation bands for dynamic glacier modelling");

  reader.read_value(file, "%s", p.firn_stack.name, "name of the firn stack for ", rest);
  reader.read_value(file, "%d", p.firn_stack.write_code, "write code for the firn stack in ", rest);
  statistic(p.firn_statistic_we, "name of the firn-statistic-file for ");
  grid(p.mass_balance, "name of the glacier mass balance grid for ",
       "write code for glacier mass balance grid in ");
  grid(p.old_mass_balance, "name of the glacier mass balance grid (old reference) for ",
       "write code for glacier mass balance grid (old reference) in ");
  statistic(p.mass_balance_statistic1, "name of the glacier mass balance statistics file (1) for ");
  statistic(p.mass_balance_statistic2, "name of the glacier mass balance statistics file (2) for ");
  // Read for every dynamic method, whether or not a debris_on_glaciers grid exists.
  value("global debris scaling factor (requirede when using a debris_on_glaciers grid) ",
        p.debris_scaling);
  statistic(p.snow_storage_statistic, "name of the sow statistics for snow on glacier for ");
  grid(p.solid_on_glacier,
       "name of the snow storage grid (solid fraction of WE, glacierized fraction of cell) for ",
       "write code for snow storage grid (solid fraction of WE, glacierized fraction of cell) in ");
  grid(p.liquid_on_glacier,
       "name of the snow storage grid (liquid fraction of WE, glacierized fraction of cell) for ",
       "write code for snow storage grid (liquid fraction of WE, glacierized fraction of cell) "
       "in ");
  grid(p.total_on_glacier,
       "name of the snow storage grid (total on glacierized fraction of cell) for ",
       "write code for snow storage grid (total on glacierized fraction of cell) in ");
  grid(p.melt_on_glacier,
       "name of the snow snow melt grid (incl. rain, total on glacierized fraction of cell) for ",
       "write code for snow melt grid (incl. rain, total on glacierized fraction of cell) in ");
  grid(p.surftemp_on_glacier,
       "name of the snow surface temperature grid (incl. rain, total on glacierized fraction of "
       "cell) for ",
       "write code for snow surface temperature  (incl. rain, total on glacierized fraction of "
       "cell) in ");
  grid(p.snowtemp_on_glacier,
       "name of the snow temperature grid (incl. rain, total on glacierized fraction of cell) for ",
       "write code for snow temperature grid (incl. rain, total on glacierized fraction of cell) "
       "in ");
  grid(p.evaporation_on_glacier,
       "name of the snow evaporation grid (incl. rain, total on glacierized fraction of cell) for ",
       "write code for snow evaporation grid (incl. rain, total on glacierized fraction of cell) "
       "in ");

  // Line 53 is optional: what cannot be read keeps its default.
  line = next_line();
  double pack = 0, share = 0;
  // Trace: "800 0.3" sets both; "800" sets only the pack to 800; an empty or unconvertible line
  // sets neither. An unreadable pack sets read to 0, so a readable share after it is dropped too.
  int read = std::sscanf(line.c_str(), "%lf%lf", &pack, &share);
  if (read >= 1 && !readable_number(pack)) read = 0;
  if (read >= 2 && !readable_number(share)) read = 1;
  if (read >= 1) p.maxSnowPackToCreateGlacier = pack;
  if (read >= 2) p.relSizeNewGlacier = share;
  // The warning comes whenever fewer than two values were taken, also when the pack was kept.
  if (read < 2)
    diag_entry(diag, "WARNING: \n------------- warning: -------------\n",
               "Could not read the two optional parameters maxSnowPackToCreateGlacier (double),\n",
               "and relSizeNewGlacier (double) for dynamic glacier modelling that will be used for "
               "creating new glaciers\n",
               "For cells with no existing glacier, the amount > 1000 will be used to create a "
               "glacier that encompasses 25% of the cell");
}

std::string snow_on_ice_statistics_name(const std::string& total_name) {
  // The last dot splits the name: "a.b.txt" gives "a.b_qsgl_.txt".
  const size_t dot = total_name.rfind('.');
  // The empty result marks a name without a dot; set_up_glacier_part stops on it with 103.
  if (dot == std::string::npos) return "";
  return total_name.substr(0, dot) + "_qsgl_" + total_name.substr(dot);
}

void add_glacier_share(double g, subbasin_glacier_record& record) noexcept {
  // Trace: 0.4 adds 0.4 to the glacier sum and 0.6 to the free sum; 1.5 adds 1 and 0; a negative
  // nodata adds 0 and 1 and leaves glacierized as it was.
  const double share = std::clamp(g, 0.0, 1.0);
  if (g > 0) record.glacierized = true;
  record.glacier_sum += share;
  record.free_sum += 1 - share;
}

double initial_firn_level(double gradient, double elevation, double base) noexcept {
  // Gradient 2, elevation 3100 and base 3000 give 200 mm; any cell below the base gets 0, never a
  // negative level.
  return std::max(0.0, gradient * (elevation - base));
}

glacier_size initial_glacier_size(double area, double c, double gamma) noexcept {
  glacier_size g;
  // Trace with c 1 and gamma 1: area 0.004 is raised to 0.01 and gets volume 0.01; the reference
  // volume is raised to 0.0543 and its area follows back from the relation as 0.0543, so the old
  // and current sizes differ.
  g.area = std::max(area, SMALLEST_GLACIER_AREA);
  g.volume = c * std::pow(g.area, gamma);
  g.old_volume = std::max(g.volume, SMALLEST_REFERENCE_VOLUME);
  g.old_area = std::pow(g.old_volume / c, 1 / gamma);
  return g;
}

void read_permafrost_section(modelobject& reader, DiagStream& diag, std::FILE* file,
                             permafrost_settings& p) {
  std::string rest;
  reader.read_value(file, "%d", p.method, "Permafrost-Method for ", rest);
  // Only method 1 is accepted; the remaining lines are read only after this check.
  if (p.method != 1)
    fail_fatal(diag, 80, "method for permafrost melt must be 1 (alpha*sqrt(time))");
  reader.read_value(file, "%lf", p.Min_Snow_Age_Refreeze, "Min_Snow_Age_Refreeze for ", rest);
  reader.read_value(file, "%lf", p.Max_SWE_SnowFree, "Max_SWE_SnowFree for ", rest);
  reader.read_two_values(file, "%s%d", p.thaw_statistic.name, p.thaw_statistic.code,
                         "name of thaw depth statistics file ", rest);
  reader.read_value(file, "%lf", p.reduced_k_sat, "reduced k_sat (in m/s)", rest);
}

std::vector<glacier_record> build_glacier_list(const grid_matrix& shares, const grid_matrix& codes,
                                               const grid_matrix& subbasins, int nrows, int ncols,
                                               double nodata, double cellsize, double c,
                                               double gamma, glacier_list_conflict& conflict) {
  // position maps a glacier code to its index in list, so the list keeps the order of each
  // glacier's first cell while lookups stay logarithmic.
  std::vector<glacier_record> list;
  std::map<int, size_t> position;
  for (int r = 1; r <= nrows; ++r)
    for (int col = 1; col <= ncols; ++col) {
      const double g = shares[r][col];
      const double k = codes[r][col];
      // Cells are skipped when the share or code is not above 0 (NaN included), when the code
      // equals nodata or when the subbasin is nodata.
      if (!(g > 0) || !(k > 0) || k == nodata || subbasins[r][col] == nodata) continue;
      // Codes are truncated: 3.7 and 3.2 both count for glacier 3.
      const int code = static_cast<int>(k);
      const int subbasin = static_cast<int>(subbasins[r][col]);
      auto found = position.find(code);
      if (found == position.end()) {
        found = position.emplace(code, list.size()).first;
        list.push_back(glacier_record{code, subbasin, 0, {}});
      }
      glacier_record& glacier = list[found->second];
      if (glacier.subbasin != subbasin) {
        // The first conflict ends the scan: the list returned holds areas summed only up to that
        // cell, and the loop that derives sizes from the relation is not reached.
        conflict = {true, code, glacier.subbasin, r, col, subbasins[r][col]};
        return list;
      }
      ++glacier.cells;
      // Cellsize is in m: a share of 0.5 on a 100 m cell adds 0.5 * 10000 / 10^6 = 0.005 km2.
      glacier.size.area += g * cellsize * cellsize / 1e6;
    }
  // Each summed area becomes a full size here, so a glacier of 0.005 km2 starts at 0.01 km2.
  for (glacier_record& glacier : list)
    glacier.size = initial_glacier_size(glacier.size.area, c, gamma);
  return list;
}
