/*
 * Models a glacier's area and volume with the power law V = c A^gamma and spreads a change in area
 * over the glacier's cells by elevation band. add_cell adds a cell's area and tracks the elevation
 * range; build_bands splits that range into equal bands, and assign_cell_to_band files each cell's
 * share and code pointers into one band. count_changeable_cells and distribution_unit count and
 * flag the cells that can move in the direction of the amount, and distribute_over_bands spreads a
 * per-cell unit over them, returning what could not be placed. The bands hold pointers into cell
 * storage kept elsewhere, so that storage must outlive them until reset_bands.
 */
#include "snow/glacierclass.h"

#include <cmath>
#include <cstdio>

#include "modelbase/units.h"

namespace {
constexpr double SMALLEST_AREA = 0.01;      // [km2]
constexpr double SMALLEST_VOLUME = 0.0543;  // [10^6 m3] of 0.01 km2 with 28.5, 1.36
constexpr double PLACED = 1e-5;             // [cells] a rest below it is placed
constexpr int BAND_PASSES = 5;
constexpr double LEFT_GLACIER = NODATA;
}  // namespace

// Pointers are stored rather than values, so later changes to the share and code land in the
// cell's own storage.
void elevationbandclass::add_band_cell(double* share, double* code) {
  shares.push_back(share);
  codes.push_back(code);
  flags.push_back(0);
  ++cell_count;
}

void elevationbandclass::clear_band() {
  cell_count = 0;
  shares.clear();
  codes.clear();
  flags.clear();
}

// Counts the cells that can still move in the direction of x: a shrink (x < 0) needs a share above
// 0, a growth one below 1. The other cells are flagged and stay flagged until clear_band; an x of
// 0 flags every cell.
uint64_t elevationbandclass::count_band_changeable(double x) {
  uint64_t count = 0;
  for (size_t i = 0; i < shares.size(); ++i) {
    const double g = *shares[i];
    const bool counted = (x < 0 && g > 0) || (x > 0 && g < 1);
    if (counted)
      ++count;
    else
      flags[i] = 1;
  }
  return count;
}

// Spreads u per unflagged cell in up to BAND_PASSES passes, and each pass gives the unplaced rest
// to the cells that took their whole part. Example: u -0.5 over shares 0.2 and 0.9 empties the
// first cell and leaves a rest of -0.3, which the second cell takes in pass two (0.4 down to 0.1),
// so 0 is returned.
double elevationbandclass::distribute_in_band(double u) {
  uint64_t free_cells = 0;
  for (int32_t f : flags) free_cells += f == 0 ? 1 : 0;
  double x = u * static_cast<double>(free_cells);
  double m = static_cast<double>(free_cells);
  double rest = x;
  for (int pass = 1; pass <= BAND_PASSES; ++pass) {
    const double b = m < 1 ? 0 : x / m;
    rest = x;
    double took_all = 0;
    for (size_t i = 0; i < shares.size(); ++i) {
      // Flagged cells and cells with a negative code take nothing.
      if (flags[i] != 0 || *codes[i] < 0) continue;
      const double c = *shares[i] + b;
      // rest loses only the change actually made: a cell clamped at 0 changes by minus its old
      // share, and a cell clamped at 1 by 1 minus its old share.
      if (c < 0) {
        *shares[i] = 0;
        *codes[i] = LEFT_GLACIER;
        rest -= b - c;
      } else if (c > 1) {
        *shares[i] = 1;
        rest -= b - (c - 1);
      } else {
        *shares[i] = c;
        rest -= b;
        ++took_all;
      }
    }
    if (pass == BAND_PASSES) {
      std::fprintf(stderr,
                   "error: could not remove or add the required number of cells for the glacier\n");
      break;
    }
    // Stops once the rest is within PLACED of 0, or once the pass placed no more than PLACED.
    if (!(std::fabs(rest) > PLACED && std::fabs(x - rest) > PLACED)) break;
    x = rest;
    m = took_all;
  }
  return rest;
}

// old_area and old_volume start equal to area and volume, so compute_cells_to_change gives 0 until
// the area changes.
glacierclass::glacierclass(int32_t code_in, int32_t bands_in, int32_t extra, int32_t subbasin_in,
                           double c_in, double gamma_in, double volume_in, double area_in,
                           double cell_size_in)
    : code(code_in),
      cell_size(cell_size_in),
      area(area_in),
      volume(volume_in),
      old_area(area_in),
      old_volume(volume_in),
      c(c_in),
      gamma(gamma_in),
      band_count(bands_in),
      extra_weight(extra),
      subbasin(subbasin_in) {}

void glacierclass::volume_from_area() {
  // An area at or below 0.01 is first raised to it, and the stored area keeps the raised value.
  if (area <= SMALLEST_AREA) area = SMALLEST_AREA;
  volume = c * std::pow(area, gamma);
}

void glacierclass::area_from_volume() {
  if (volume <= SMALLEST_VOLUME) volume = SMALLEST_VOLUME;
  // The inverse of V = c A^gamma, computed after the stored volume is raised to at least
  // SMALLEST_VOLUME.
  area = std::pow(volume / c, 1 / gamma);
}

void glacierclass::old_area_from_old_volume() {
  if (old_volume <= SMALLEST_VOLUME) old_volume = SMALLEST_VOLUME;
  old_area = std::pow(old_volume / c, 1 / gamma);
}

void glacierclass::compute_cells_to_change() {
  // Example: an area 0.05 larger with cell_size 100 gives 0.05e6 / 10000 = 5 cells; a shrink gives
  // a negative count.
  cells_to_change = (area - old_area) * 1e6 / (cell_size * cell_size);
  remainder = 0;
}

void glacierclass::add_cell(bool widen, double share, double elevation, double cell_area) {
  ++cell_count;
  // The cell adds its glacier share of cell_area / 1e6. The first cell sets both elevation limits;
  // later cells widen them only when widen is set.
  area += share * cell_area / 1e6;
  if (cell_count == 1) {
    lowest = highest = elevation;
  } else if (widen) {
    if (elevation > highest) highest = elevation;
    if (elevation < lowest) lowest = elevation;
  }
}

void glacierclass::build_bands() {
  bands.clear();
  if (band_count < 1) return;
  // Example: lowest 2000, highest 3000 and 4 bands give width 250, with bands from 2000-2250 up to
  // 2750-3000; a band_count below 1 leaves no bands.
  const double w = (highest - lowest) / band_count;
  bands.resize(static_cast<size_t>(band_count));
  for (int i = 0; i < band_count; ++i) {
    elevationbandclass& b = bands[static_cast<size_t>(i)];
    b.lower = lowest + i * w;
    b.upper = lowest + (i + 1) * w;
    b.width = w;
  }
}

void glacierclass::reset_bands() {
  for (elevationbandclass& b : bands) b.clear_band();
  assigned_cells = 0;
}

void glacierclass::assign_cell_to_band(double* share, double* code_ref, double z) {
  const size_t n = bands.size();
  for (size_t i = 0; i < n; ++i) {
    elevationbandclass& b = bands[i];
    // A cell goes to the first band that takes z; the top band also takes z at or above highest,
    // and the bottom band z at or below lowest. A z that no band takes is dropped and not counted
    // in assigned_cells.
    const bool takes = b.contains_elevation(z) || (i + 1 == n && z >= highest) ||
                       (i == 0 && z <= lowest);
    if (!takes) continue;
    b.add_band_cell(share, code_ref);
    ++assigned_cells;
    return;
  }
}

uint64_t glacierclass::count_changeable_cells(double amount) {
  uint64_t count = 0;
  for (elevationbandclass& b : bands) count += b.count_band_changeable(amount);
  return count;
}

double glacierclass::distribution_unit(double amount) {
  // Weights band i's changeable cells by band_count - i, and the lowest band's cells again by
  // extra_weight × band_count. Example: 2 bands with 10 and 4 changeable cells and extra_weight 1
  // give 10·2 + 4·1 + 10·1·2 = 44, so the unit is amount / 44.
  const double n = band_count;
  double weighted = 0;
  for (size_t i = 0; i < bands.size(); ++i) {
    const double ci = static_cast<double>(bands[i].count_band_changeable(amount));
    weighted += ci * (n - static_cast<double>(i));
    if (i == 0) weighted += ci * extra_weight * n;
  }
  return amount / weighted;
}

double glacierclass::distribute_over_bands(int last_band, double u) {
  double rest = 0;
  // Bands 0..last_band each spread u once and band 0 spreads it extra_weight more times; the sum
  // of what the bands could not place is returned.
  for (int i = 0; i <= last_band && i < static_cast<int>(bands.size()); ++i) {
    rest += bands[static_cast<size_t>(i)].distribute_in_band(u);
    if (i == 0)
      for (int e = 0; e < extra_weight; ++e) rest += bands[0].distribute_in_band(u);
  }
  return rest;
}
