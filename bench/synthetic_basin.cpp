// A synthetic basin for the whole-program benchmarks: an n x n zone grid of
// 100 m cells with a ragged nodata border, a few nodata holes and several
// subbasins, a rippled elevation model, and a control file. Without an hour
// count (the set-up benchmark, bench/bench_setup.sh) every module is inactive,
// so that a run is the set-up (reading, division, derived grids, their
// output) and one day of an empty time loop. The zone grid is also the grid
// of the regression regions (one region per subbasin).
//
//   synthetic_basin n subbasins directory [hours]
//
// Writes zones.asc, dem.asc, basin.ctl and MpiSpeedFactor.dat (every
// process equally fast, so the division does not depend on the load of the
// machine) into directory, which must exist, and creates its output/.
// With hours (the whole-run benchmark, bench/bench_run.sh) the run lasts
// that many hourly steps from 1.1.2001 0 h and runs the whole chain:
//   - 15 stations spread over the basin whose hourly records of five inputs
//     (temperature, precipitation, wind speed, relative humidity, global
//     radiation) are interpolated by inverse distances;
//   - Penman-Monteith evapotranspiration over two land-use classes
//     (landuse.asc: grass and forest in patches);
//   - interception, degree-day snow;
//   - the unsaturated zone on two soils of ten 0.2 m layers (soils.asc),
//     solved by finite differences;
//   - channel routing of the subbasins, subbasin k draining into k / 2.
// Every module writes statistics per subbasin each step.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>

namespace {

constexpr double CELL_SIZE = 100;  // [m]
constexpr double PI = 3.14159265358979323846;

// Deterministic pseudo-random numbers in [0, 1) (no library state).
double noise(unsigned long long k) {
  k ^= k >> 33;
  k *= 0xff51afd7ed558ccdULL;
  k ^= k >> 33;
  k *= 0xc4ceb9fe1a85ec53ULL;
  k ^= k >> 33;
  return static_cast<double>(k >> 11) / 9007199254740992.0;
}

struct basin_shape {
  int n;
  int subbasins;

  // Subbasin code of a cell, or 0 outside the basin: a disc whose radius
  // wanders with the angle (the ragged border), cut into sectors, with
  // small square holes.
  int zone(int row, int col) const {
    const double centre = 0.5 * (n + 1);
    const double dy = centre - row;
    const double dx = col - centre;
    const double angle = std::atan2(dy, dx) + PI;  // 0 .. 2 pi
    const double radius = 0.46 * n *
                          (1.0 + 0.06 * std::sin(7 * angle) + 0.03 * std::sin(23 * angle + 1.0)) *
                          (0.97 + 0.03 * noise(static_cast<unsigned long long>(row) * 7919U + 13U));
    if (dx * dx + dy * dy > radius * radius) return 0;
    const int hole = n / 16 > 8 ? n / 16 : 8;
    if (row % hole == hole / 2 && col % hole < 3) return 0;
    int sector = static_cast<int>(angle / (2 * PI) * subbasins);
    if (sector >= subbasins) sector = subbasins - 1;
    return sector + 1;
  }

  double elevation(int row, int col) const {
    const double centre = 0.5 * (n + 1);
    const double dy = centre - row;
    const double dx = col - centre;
    return 400.0 + 0.02 * std::sqrt(dx * dx + dy * dy) * CELL_SIZE +
           25.0 * std::sin(row / 37.0) * std::cos(col / 53.0) + 3.0 * std::sin(row * 0.9 + col * 1.7);
  }
};

enum class grid_kind { zone, elevation, landuse, soil };

// Land-use and soil classes (1 or 2) in patches that cut across the
// subbasins, so that every process gets both.
int patch_class(int row, int col, int size, unsigned long long seed) {
  const auto patch = static_cast<unsigned long long>(row / size) * 1000003ULL +
                     static_cast<unsigned long long>(col / size);
  return noise(patch * 31ULL + seed) < 0.6 ? 1 : 2;
}

bool write_grid(const std::string& path, int n, grid_kind kind, const basin_shape& shape) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) return false;
  std::fprintf(file, "ncols %d\nnrows %d\nxllcorner 600000\nyllcorner 200000\ncellsize %g\n"
                     "nodata_value -9999\n",
               n, n, CELL_SIZE);
  std::string line;
  char number[32];
  for (int row = 1; row <= n; ++row) {
    line.clear();
    for (int col = 1; col <= n; ++col) {
      const int code = shape.zone(row, col);
      int length = 0;
      if (code == 0)
        length = std::snprintf(number, sizeof number, "-9999");
      else if (kind == grid_kind::zone)
        length = std::snprintf(number, sizeof number, "%d", code);
      else if (kind == grid_kind::landuse)
        length = std::snprintf(number, sizeof number, "%d", patch_class(row, col, 23, 5U));
      else if (kind == grid_kind::soil)
        length = std::snprintf(number, sizeof number, "%d", patch_class(row, col, 37, 11U));
      else
        length = std::snprintf(number, sizeof number, "%.2f", shape.elevation(row, col));
      line.append(number, static_cast<size_t>(length));
      line.push_back(col < n ? ' ' : '\n');
    }
    if (std::fwrite(line.data(), 1, line.size(), file) != line.size()) {
      std::fclose(file);
      return false;
    }
  }
  return std::fclose(file) == 0;
}

const char* CONTROL_FILE = R"(# Synthetic basin of the set-up benchmark; every module inactive.
$set $out = output/
$set $grids = ./

[output_interval]
24
0
0
0
WriteAsciiGrids = 1
WriteDoubleGrids = 0
DefaultOutputDirectory = $out

[output_list]
0

[coordinates]
47.4
8.5
15
0

[meteo_data_count]
0

[meteo_names]

[zone_grid]
$grids//zones.asc

[elevation_model]
$grids//dem.asc

[standard_grids]
1
$grids//zones.asc regression_regions fillcode = 0

[variable_grids]
0

[model_time]
0
1
1
2001
23
1
1
2001

[region_transition_distance]
300

[soil_surface_groundwater_substeps]
1

[ExternalCoupling]
0

[SpinUp]
0

[substance_transport]
0

[landuse_table]
0

[soil_table]
0

[lake_model]
0

[precipitation_correction]
0
0.5
0
0
0
0

[RegionalSuperposition]
0
60
)";

constexpr int STATIONS = 15;
constexpr int HOURS_PER_DAY = 24;
const char* INPUTS[] = {"temperature", "precipitation", "wind_speed", "air_humidity",
                        "global_radiation"};

// The value of input k at station s in hour t: a daily cycle, weather that
// changes over days and a little noise; rain falls on about a third of the
// hours.
double station_value(int k, int s, int t) {
  const double day_phase = 2 * PI * (t % HOURS_PER_DAY) / HOURS_PER_DAY;
  const double weather = std::sin(2 * PI * t / (5.3 * HOURS_PER_DAY) + 0.4 * s);
  const double jitter = noise(static_cast<unsigned long long>(t) * 131U + s * 17U + k * 7919U);
  switch (k) {
    case 0: return 1.5 + 6 * weather - 4 * std::cos(day_phase) - 0.3 * s + jitter;  // [degC]
    case 1: return weather > 0.3 ? 2.5 * (weather - 0.3) * jitter * 3 : 0.0;      // [mm]
    case 2: return 1.0 + 3 * jitter + 1.5 * (1 - weather);                           // [m s-1]
    case 3: return 0.55 + 0.3 * weather * 0.5 + 0.15 * jitter + 0.1 * std::cos(day_phase);  // [-]
    default: return std::max(0.0, -450 * std::cos(day_phase) * (0.8 - 0.3 * weather));  // [W m-2]
  }
}

// The station file of input k: 15 stations on a jittered grid over the
// basin, at the elevation of their cell.
bool write_stations(const std::string& path, int k, int n, int hours, const basin_shape& shape) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) return false;
  int rows[STATIONS], cols[STATIONS];
  for (int s = 0; s < STATIONS; ++s) {
    const int gx = s % 4, gy = s / 4;
    rows[s] = 1 + static_cast<int>((0.12 + 0.25 * gy + 0.1 * noise(s * 3U + 1U)) * (n - 1));
    cols[s] = 1 + static_cast<int>((0.12 + 0.25 * gx + 0.1 * noise(s * 5U + 2U)) * (n - 1));
  }
  std::fprintf(file, "synthetic stations\nYY MM DD HH");
  for (int s = 0; s < STATIONS; ++s) std::fprintf(file, " %.1f", shape.elevation(rows[s], cols[s]));
  std::fprintf(file, "\nYY MM DD HH");
  for (int s = 0; s < STATIONS; ++s) std::fprintf(file, " %.0f", 600000 + (cols[s] - 0.5) * CELL_SIZE);
  std::fprintf(file, "\nYY MM DD HH");
  for (int s = 0; s < STATIONS; ++s)
    std::fprintf(file, " %.0f", 200000 + (n - rows[s] + 0.5) * CELL_SIZE);
  std::fprintf(file, "\nYY MM DD HH");
  for (int s = 0; s < STATIONS; ++s) std::fprintf(file, " s%02d", s + 1);
  std::fprintf(file, "\n");
  for (int t = 0; t < hours; ++t) {
    std::fprintf(file, "2001 1 %d %d", 1 + t / HOURS_PER_DAY, t % HOURS_PER_DAY);
    for (int s = 0; s < STATIONS; ++s) std::fprintf(file, " %.3f", station_value(k, s, t));
    std::fprintf(file, "\n");
  }
  return std::fclose(file) == 0;
}

// The section of input name: inverse distances over all 15 stations, the
// grid not written, statistics per subbasin every step.
std::string input_section(const std::string& name) {
  return "[" + name + "]\n1 method\n" + name + ".txt\nnone.txt name of the regression file in\n" +
         name + ".asc name of the result grid in\n0 grid write code\n1 scaling factor\n" + name +
         ".sta 2001 name of the statistic result file in\n9999 nodata value in\n2 idw-weight in\n"
         "0.5 fraction of idw\n1e9 maximum distance in\n0 slope\n1 anisotropy b/a in\n"
         "-1e9 lower limit\n-1e9 upper limit\n1e9 lower replacement\n1e9 upper replacement\n"
         "0 SzenUse in\n\n";
}

const char* MODULE_SECTIONS[] = {"radiation_correction", "evapotranspiration", "snow_model",
                                 "interception_model",   "SiltingUpModel",     "unsatzon_model",
                                 "SurfaceRoutingModel",  "irrigation",         "groundwater_flow",
                                 "routing_model",        "special_output"};

// The modules of the chain, active with hourly steps; the others of
// MODULE_SECTIONS stay inactive.
const char* CHAIN_MODULES[] = {"evapotranspiration", "snow_model", "interception_model",
                               "unsatzon_model", "routing_model"};

// Grass and forest, one-line form: albedo, monthly canopy resistance, four
// sample days with leaf area, roughness, cover and root depth, root
// distribution and the suction of dry stress. The multilayer table (one
// vegetation layer per class) is what makes the per-layer grids of the
// vegetation parameters that evapotranspiration and interception read.
const char* LANDUSE_TABLE =
    "[multilayer_landuse]\n2\n"
    "1 grass { Landuse_Layers = 1; k_extinct = 0.3; LAI_scale = 10; }\n"
    "2 forest { Landuse_Layers = 2; k_extinct = 0.5; LAI_scale = 10; }\n\n"
    "[landuse_table]\n2\n"
    "1 grass 0.2 80 80 70 60 50 50 50 50 60 70 80 80 1 120 240 366 1 2 3 1 0.02 0.05 0.1 0.02 "
    "0.6 0.8 0.9 0.6 0.3 0.5 0.6 0.3 1 3.45\n"
    "2 forest 0.12 120 120 100 80 70 70 70 70 80 100 120 120 1 120 240 366 4 6 7 4 1 1 1 1 "
    "0.9 0.95 0.95 0.9 1.0 1.2 1.2 1.0 1 3.45\n";

// Loam and sandy loam, one-line form: field capacity, mSB, saturated
// conductivity, suction, method 1, van Genuchten theta_sat, theta_res,
// alpha and n, ten layers of 0.2 m, the largest thickness ratio and the
// conductivity's recession with depth.
const char* SOIL_TABLE =
    "[soil_table]\n2\n"
    "1 loam 25 35 1e-5 300 1 0.43 0.078 3.6 1.56 10 0.2 1000 1\n"
    "2 sandyloam 20 30 3e-5 200 1 0.41 0.065 7.5 1.89 10 0.2 1000 1\n";

// A grid that is not written and its statistics per subbasin every step.
std::string grid_and_statistic(const std::string& name) {
  return name + ".asc grid\n0 write code\n" + name + ".sta 2001 statistics\n";
}

std::string evapotranspiration_section() {
  std::string s = "[evapotranspiration]\n1 flow control\n60 time interval\n"
                  "1 method (Penman-Monteith)\n1 1 1 1 1 1 1 1 1 1 1 1\n"
                  "0.29 0.29 0.29 0.29 0.29 0.29 0.29 0.29 0.29 0.29 0.29 0.29\n"
                  "0.6 fk\n";
  for (const char* name : {"etp", "etr", "evap", "evr", "snev", "eip"})
    s += grid_and_statistic(name);
  return s + "rgex.sta 0 RGEX statistics\n0.25 0.5 0.25 0 a0..a3\n0.072 -0.808 1.749 -0.239 CS\n"
             "0.75 0.05 tau\n1000 H\n5 5 6 7 8 8 8 8 7 6 5 5 amplitudes\n0.5 0 fractions\n\n";
}

std::string snow_section() {
  std::string s = "[snow_model]\n1 flow control\n60 time interval\n1 method (degree-day)\n"
                  "1 transzone\n0 T0R\n0 T0\n0.1 CWH\n0.5 CRFR\n3 C0\n2 C1\n0.5 C2\n0.01 z0\n"
                  "1 RMFMIN\n3 RMFMAX\n0.4 ALBsnow_min\n0.9 ALBsnow_max\n";
  for (const char* name : {"snow_rain", "snow_snow", "snow_days", "snow_age"})
    s += grid_and_statistic(name);
  s += "snow_albedo.sta 2001 statistics\n";
  for (const char* name : {"snow_outflow", "snow_melt"}) s += grid_and_statistic(name);
  s += "snow_solid.asc grid\n0 write code\nsnow_liquid.asc grid\n0 write code\n"
       "snow_total.sta 2001 statistics\nsnow_total.asc grid\n0 write code\n";
  return s + "0 readgrid\n\n";
}

std::string interception_section() {
  return "[interception_model]\n1 flow control\n60 time interval\n1 method\n" +
         grid_and_statistic("tf") + grid_and_statistic("ie") + grid_and_statistic("is") +
         "0.35 interception storage per leaf area\n0 readgrid\n\n";
}

std::string unsatzon_section(int subbasins) {
  static const char* const STATISTICS[] = {"qdrain", "gwstand", "gwn",  "sb1",  "sb2", "root",
                                           "infex",  "pond",    "qd",   "qi",   "qb",  "qg",
                                           "gwin",   "gwex",    "macro", "infilt"};
  std::string s = "[unsatzon_model]\n1 flow control\n60 time interval\n"
                  "2 method (finite differences)\n0 surface water interaction\n0 pond\n"
                  "0 drainage\n0 clay\n1e-8 k_sat clay\n2 ini_gw_level\n";
  for (const char* name : STATISTICS) s += std::string("uz_") + name + ".sta 2001 statistics\n";
  for (int i = 1; i <= 24; ++i) s += "uz_grid" + std::to_string(i) + ".asc grid\n0 write code\n";
  s += "0 0 control cell\n";
  for (int i = 0; i < 6; ++i) s += "uz_cell" + std::to_string(i) + ".txt control cell file\n";
  std::string codes;
  for (int k = 1; k <= subbasins; ++k) codes += std::to_string(k) + (k < subbasins ? " " : "\n");
  s += codes;
  // kelsqd and kelsqi [h], drainage density, base-flow recession [h], Q0,
  // direct-runoff share of the input under snow.
  for (const char* value : {"10", "50", "0.5", "200", "0.02", "0.1"}) {
    for (int k = 1; k <= subbasins; ++k) s += std::string(value) + (k < subbasins ? " " : "\n");
  }
  return s + "0 readgrid\nuz_state.txt storage content file\n\n";
}

// Subbasin k drains into k / 2; every channel is described before the one
// it flows into.
std::string routing_section(int subbasins) {
  std::string s = "[routing_model]\n1 flow control\n60 time interval\n1 3000 40 1\n"
                  "qstat.sta 2001 discharge statistics\nno_observed.txt observed\n"
                  "0 column descriptors\n0 offset\n";
  char line[256];
  for (int k = subbasins; k >= 1; --k) {
    s += "TG " + std::to_string(k) + " (AT= 1, phi= 1)\n";
    for (const int child : {2 * k, 2 * k + 1}) {
      if (child > subbasins) continue;
      std::snprintf(line, sizeof line,
                    " OL %d (km= 3, kf= 8, bm= 12, bf= 60, hm= 2.5, kstm= 30, kstf= 15, "
                    "I= 0.002, L= %d, A= %g)\n",
                    child, 4000 + child * 7919 % 16000,
                    10.0 * (subbasins - child + 1) / subbasins + 5);
      s += line;
    }
  }
  return s + "end\n\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: synthetic_basin n subbasins directory [hours]\n");
    return 2;
  }
  const int n = std::atoi(argv[1]);
  const int subbasins = std::atoi(argv[2]);
  const std::string dir = argv[3];
  const int hours = argc == 5 ? std::atoi(argv[4]) : 0;
  if (n < 16 || subbasins < 1 || subbasins > 30) {
    std::fprintf(stderr, "n must be at least 16 and subbasins 1 to 30\n");
    return 2;
  }
  if (argc == 5 && (hours < 1 || hours > 28 * HOURS_PER_DAY)) {
    std::fprintf(stderr, "hours must be 1 to %d\n", 28 * HOURS_PER_DAY);
    return 2;
  }
  const basin_shape shape{n, subbasins};
  std::error_code error;
  std::filesystem::create_directories(dir + "/output", error);
  if (!write_grid(dir + "/zones.asc", n, grid_kind::zone, shape) ||
      !write_grid(dir + "/dem.asc", n, grid_kind::elevation, shape) ||
      (hours > 0 && (!write_grid(dir + "/landuse.asc", n, grid_kind::landuse, shape) ||
                     !write_grid(dir + "/soils.asc", n, grid_kind::soil, shape)))) {
    std::fprintf(stderr, "cannot write the grids into %s\n", dir.c_str());
    return 1;
  }
  std::FILE* control = std::fopen((dir + "/basin.ctl").c_str(), "w");
  std::FILE* speed = std::fopen((dir + "/MpiSpeedFactor.dat").c_str(), "w");
  if (control == nullptr || speed == nullptr) return 1;
  std::string text = CONTROL_FILE;
  if (hours > 0) {
    auto replace = [&text](const std::string& from, const std::string& to) {
      text.replace(text.find(from), from.size(), to);
    };
    std::string names = "[meteo_data_count]\n" + std::to_string(std::size(INPUTS)) +
                        "\n\n[meteo_names]\n";
    for (const char* input : INPUTS) names += std::string(input) + "\n";
    replace("[meteo_data_count]\n0\n\n[meteo_names]\n", names);
    const int last = hours - 1;
    replace("0\n1\n1\n2001\n23\n1\n1\n2001\n",
            "0\n1\n1\n2001\n" + std::to_string(last % HOURS_PER_DAY) + "\n" +
                std::to_string(1 + last / HOURS_PER_DAY) + "\n1\n2001\n");
    for (int k = 0; k < static_cast<int>(std::size(INPUTS)); ++k) {
      if (!write_stations(dir + "/" + INPUTS[k] + ".txt", k, n, hours, shape)) return 1;
      text += "\n" + input_section(INPUTS[k]);
    }
  }
  if (hours > 0) {
    auto replace = [&text](const std::string& from, const std::string& to) {
      text.replace(text.find(from), from.size(), to);
    };
    // The albedo is not read: the land-use table writes it every day.
    replace("[standard_grids]\n1\n",
            "[standard_grids]\n5\n$grids//zones.asc zonegrid_soilmodel fillcode = 0\n"
            "$grids//landuse.asc landuse fillcode = 0\n"
            "$grids//soils.asc soil_types fillcode = 0\n"
            "$grids//albedo.asc albedo fillcode = 0 readcode = 0 defaultValue = 0.2\n");
    replace("[landuse_table]\n0\n", LANDUSE_TABLE);
    replace("[soil_table]\n0\n", SOIL_TABLE);
    text += "\n" + evapotranspiration_section() + snow_section() + interception_section() +
            unsatzon_section(subbasins) + routing_section(subbasins);
  }
  std::fputs(text.c_str(), control);
  for (const char* section : MODULE_SECTIONS) {
    if (hours > 0 && std::find_if(std::begin(CHAIN_MODULES), std::end(CHAIN_MODULES),
                                  [section](const char* m) { return std::string(m) == section; }) !=
                         std::end(CHAIN_MODULES))
      continue;
    std::fprintf(control, "\n[%s]\n0\n60\n", section);
  }
  std::fputs("1\n", speed);
  return std::fclose(control) == 0 && std::fclose(speed) == 0 ? 0 : 1;
}
