// Catch-error correction of measured precipitation, factor c + b u with one
// pair (b, c) for rain and one for snow, chosen by air temperature against a
// threshold. Station mode corrects the station values and refits the
// regression layers by least squares over corrected samples along the
// elevation; grid mode corrects the interpolated grid.
#include "meteo/precicorr.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>

#include "meteo/meteoint.h"
#include "modelbase/diagstream.h"
#include "modelbase/gridstore.h"

namespace {

// Samples of the refit of layer 3 at most: a fixed elevation step gives very
// many when the highest elevation lies just above zup.
constexpr int MAX_LAYER3_SAMPLES = 1000;

// Intercept a and slope b of the fitted line L = a + b z.
struct line_fit {
  double a = 0, b = 0;
};

// Least squares of L on z; false when the samples do not span a height range.
bool fit_line(const std::vector<double> &z, const std::vector<double> &l,
              line_fit &out) {
  const double n = static_cast<double>(z.size());
  double sz = 0, sl = 0, szz = 0, szl = 0;
  for (size_t k = 0; k < z.size(); ++k) {
    sz += z[k];
    sl += l[k];
    szz += z[k] * z[k];
    szl += z[k] * l[k];
  }
  // The denominator is zero when all heights are equal, and also for an empty sample, where n is
  // 0. Example: z = {0, 100}, L = {1, 3} gives n = 2, sz = 100, sl = 4, szz = 10000, szl = 300,
  // denominator 10000, b = 200 / 10000 = 0.02 and a = (4 - 2) / 2 = 1.
  const double denominator = n * szz - sz * sz;
  if (z.size() < 2 || denominator == 0)
    return false;
  out.b = (n * szl - sz * sl) / denominator;
  out.a = (sl - out.b * sz) / n;
  return true;
}

} // namespace

precicorrclass::precicorrclass(int &status, DiagStream *diag_stream,
                               std::vector<meteointerpol *> *interpolators_in,
                               const std::vector<std::string> *names_in,
                               int name_count_in, grid_store *store_in,
                               const settings_context &settings)
    : modelobject(diag_stream, settings.control_file, settings),
      interpolators(interpolators_in), names(names_in),
      name_count(name_count_in) {
  // Inputs are looked up only when the section enables the correction. With do_it 0, both
  // correction methods return at once.
  run_constructor_body(status, [&] {
    name = "precipitation_correction";
    store = store_in;
    read_section();
    if (do_it != 0)
      find_inputs();
  });
}

// Reads the six values in fixed order from the section named after the object. A failure to open
// or close the control file is fatal, with codes 28 and 11.
void precicorrclass::read_section() {
  if (!open_control_file()) {
    // errno is saved before the diagnostic call can overwrite it.
    const int error = errno;
    fail_fatal(*diag, 28, "error opening ", control_path, errno_text(error));
  }
  std::FILE *file = control_file();
  seek_section("[" + name + "]", true);
  read_value(file, "%d", do_it, "do_it fuer ", section_buffer);
  read_value(file, "%lf", threshold_temperature, "Grenztemperatur fuer ",
             section_buffer);
  read_value(file, "%lf", rain_constant, "Konstante Regen fuer ",
             section_buffer);
  read_value(file, "%lf", rain_slope, "Anstieg Regen fuer ", section_buffer);
  read_value(file, "%lf", snow_constant, "Konstante Schnee fuer ",
             section_buffer);
  read_value(file, "%lf", snow_slope, "Anstieg Schnee fuer ", section_buffer);
  // release() takes the file from the owning holder, so fclose is the only close.
  if (std::fclose(control.release()) != 0) {
    const int error = errno;
    fail_fatal(*diag, 11, "error closing ", control_path, errno_text(error));
  }
}

// Positions are 1-based. Position 0, a negative position or one past the vector gives null, so an
// absent input and a bad position are handled alike.
meteointerpol *precicorrclass::input_at(int position) const {
  if (interpolators == nullptr || position < 1 ||
      position >= static_cast<int>(interpolators->size()))
    return nullptr;
  return (*interpolators)[static_cast<size_t>(position)];
}

void precicorrclass::find_inputs() {
  // Returns the first index in 1..name_count (also bounded by the vector size) whose name matches,
  // or -1.
  auto position_of = [&](const char *wanted) {
    for (int i = 1; i <= name_count && names != nullptr &&
                    i < static_cast<int>(names->size());
         ++i)
      if ((*names)[static_cast<size_t>(i)] == wanted)
        return i;
    return -1;
  };
  precipitation_grid = (*store)[require_grid("precipitation")].grid;
  precipitation_position = position_of("precipitation");
  // Precipitation that is not a station input forces grid mode. The position then falls back to
  // the last name, or -1 when there are none.
  if (precipitation_position < 0) {
    grid_mode = 1;
    precipitation_position = name_count >= 1 ? name_count : -1;
  }

  // A station input must have its grid in the store. Otherwise an existing store grid (index above
  // 0) switches to grid mode. With neither, the input is flagged absent and its grid stays as it
  // was.
  auto take = [&](const char *wanted, int &position, const grid_matrix *&grid,
                  int &absent) {
    position = position_of(wanted);
    if (position > 0) {
      grid = (*store)[require_grid(wanted)].grid;
    } else if (const int index = find_grid(wanted); index > 0) {
      grid_mode = 1;
      grid = (*store)[index].grid;
    } else {
      absent = 1;
    }
  };
  take("temperature", temperature_position, temperature_grid,
       temperature_absent);
  take("wind_speed", wind_position, wind_grid, wind_absent);
  const meteointerpol *t = input_at(temperature_position);
  const meteointerpol *u = input_at(wind_position);
  // Method 9 on the temperature or wind interpolator switches to grid mode, as it does for
  // precipitation below.
  if ((t != nullptr && t->get_method() == 9) ||
      (u != nullptr && u->get_method() == 9))
    grid_mode = 1;
  if (grid_mode != 0)
    return;
  const meteointerpol *p = input_at(precipitation_position);
  if (p == nullptr || p->get_method() == 9) {
    grid_mode = 1;
    return;
  }
  // The recorded method later decides between station correction and regression refit.
  precipitation_method = p->get_method();
}

catch_coefficients precicorrclass::coefficients() const {
  return {threshold_temperature, rain_constant, rain_slope, snow_constant,
          snow_slope};
}

double precicorrclass::temperature_at(double *buffer, double x, double y,
                                      double z) const {
  meteointerpol *t = input_at(temperature_position);
  // A missing interpolator or a value below -N yields one degree above the threshold, so the
  // threshold comparison falls on the above side.
  if (t == nullptr)
    return threshold_temperature + 1;
  const double v = t->interpolate_at_point(buffer, x, y, z);
  return v < -t->nodata_bound() ? threshold_temperature + 1 : v;
}

double precicorrclass::wind_at(double *buffer, double x, double y,
                               double z) const {
  meteointerpol *u = input_at(wind_position);
  // A missing interpolator or a value below -N yields zero wind, leaving only the constant c in
  // the factor.
  if (u == nullptr)
    return 0;
  const double v = u->interpolate_at_point(buffer, x, y, z);
  return v < -u->nodata_bound() ? 0 : v;
}

void precicorrclass::correct_station_data() {
  if (do_it == 0 || grid_mode != 0)
    return;
  meteointerpol *p = input_at(precipitation_position);
  if (p == nullptr)
    return;
  // The buffer is sized for the largest station count of the three inputs, plus one because
  // stations are 1-based.
  int largest = 0;
  for (int position :
       {precipitation_position, temperature_position, wind_position})
    if (const meteointerpol *m = input_at(position);
        m != nullptr && m->station_file_count() > 0)
      largest = std::max(largest, m->station(0).station_count);
  std::vector<double> buffer(static_cast<size_t>(largest) + 1);
  const catch_coefficients k = coefficients();
  const bool has_temperature = input_at(temperature_position) != nullptr;
  const int method = precipitation_method;
  // Methods 2 and 10 only refit the regression, methods 3 and 11 do both, and any other method
  // only corrects the station values.
  if (method != 2 && method != 10 && p->station_file_count() > 0) {
    station_file &f = p->station_data(0);
    for (int i = 1; i <= f.station_count; ++i) {
      const size_t s = static_cast<size_t>(i);
      // Every process evaluates every station: a point on another
      // process's rows is evaluated by its owner and broadcast.
      const double t =
          temperature_at(buffer.data(), f.x[s], f.y[s], f.altitude[s]);
      const double u = wind_at(buffer.data(), f.x[s], f.y[s], f.altitude[s]);
      // The skip comes after both evaluations, so stations without a value still take part in
      // them.
      if (f.values[s] < -p->nodata_bound())
        continue;
      f.values[s] =
          corrected_precipitation(f.values[s], t, has_temperature, u, k);
    }
  }
  if (method == 2 || method == 3 || method == 10 || method == 11)
    refit_regression(buffer.data());
}

// Works on a copy r laid out as a1, b1, zlow, a2, b2, zup, a3, b3 at indices 1 to 8. A first
// coefficient below -N means there is no regression.
void precicorrclass::refit_regression(double *buffer) {
  meteointerpol *p = input_at(precipitation_position);
  regression_set &target = p->regression_coefficients();
  regression_set r = target;
  if (r[1] < -p->nodata_bound())
    return;
  const catch_coefficients k = coefficients();
  const bool has_temperature = input_at(temperature_position) != nullptr;
  // Samples the layer line at height z and corrects it with temperature and wind interpolated at
  // that height, with x and y passed as nodata.
  auto corrected = [&](double a, double b, double z) {
    const double t = temperature_at(buffer, nodata, nodata, z);
    const double u = wind_at(buffer, nodata, nodata, z);
    return corrected_precipitation(a + b * z, t, has_temperature, u, k);
  };
  // Refits layer (a, b) to count + 1 samples z0, z0 + step, ...
  auto refit = [&](double &a, double &b, double z0, double step, int count) {
    std::vector<double> z, l;
    // Example: zlow = 500 gives 11 samples at 0, 50, ..., 500. When the fit fails, the layer keeps
    // its coefficients.
    for (int i = 0; i <= count; ++i) {
      const double zi = z0 + i * step;
      z.push_back(zi);
      l.push_back(corrected(a, b, zi));
    }
    line_fit fit;
    if (!fit_line(z, l, fit))
      return;
    a = fit.a;
    b = fit.b;
  };
  double &a1 = r[1], &b1 = r[2], &a2 = r[4], &b2 = r[5], &a3 = r[7], &b3 = r[8];
  const double zlow = r[3];
  double zup = r[6];
  if (zlow > 0 && b1 != 0)
    refit(a1, b1, 0, zlow / 10, 10);
  else if (zup > 0) // no height range: the layer keeps its coefficients
    refit(a2, b2, 0, zup / 10, 10);
  const double top = max_elevation;
  if (b3 != 0 && top > zup) {
    // Layer 3 is sampled up to at least 2 zup. Example: zup = 1000 and top = 3000 give step 200
    // and count 10. With top = 1010, step is 1 and count 1000, capped to 999 with step 1000 / 999,
    // so 1000 samples still reach 2000. The 1e-9 keeps floor from dropping an exact quotient.
    const double reach = std::max(2 * zup, top);
    double step = (top - zup) / 10;
    int count = static_cast<int>(std::floor((reach - zup) / step + 1e-9));
    if (count > MAX_LAYER3_SAMPLES - 1) {
      count = MAX_LAYER3_SAMPLES - 1;
      step = (reach - zup) / count;
    }
    refit(a3, b3, zup, step, count);
  }
  // With a lower boundary, layer 2 is rebuilt to join layer 1 at zlow and layer 3 at zup. Example:
  // low 2 at 500 and high 4 at 1000 give b2 = 0.004 and a2 = 0. Otherwise zup moves to where
  // layers 2 and 3 cross, unless their slopes are nearly equal.
  if (zlow > 0) {
    const double low = a1 + b1 * zlow, high = a3 + b3 * zup;
    b2 = zup != zlow ? (high - low) / (zup - zlow) : 0.0;
    a2 = low - b2 * zlow;
  } else if (std::fabs(b3 - b2) > 0.0001) {
    zup = (a2 - a3) / (b3 - b2);
  }
  // Only the six coefficients and zup are written back. zlow is left unchanged in the target.
  for (int i : {1, 2, 4, 5, 7, 8})
    target[static_cast<size_t>(i)] = r[static_cast<size_t>(i)];
  target[6] = zup;
}

void precicorrclass::correct_precipitation_grid() {
  if (do_it == 0 || precipitation_grid == nullptr)
    return;
  // The region grid is fetched from the store once, on the first call.
  if (mpi_regions == nullptr) {
    mpi_regions = (*store)[require_grid("MPIRegions")].grid;
  }
  // The validity bound of each grid: its interpolator's -N, and with none
  // the grid nodata value alone.
  auto bound_of = [&](int position) {
    const meteointerpol *m = input_at(position);
    return m != nullptr ? -m->nodata_bound() : nodata;
  };
  const double p_bound = bound_of(precipitation_position);
  const double t_bound = bound_of(temperature_position);
  const double u_bound = bound_of(wind_position);
  const catch_coefficients k = coefficients();
  const bool has_temperature = temperature_grid != nullptr;
  // The precipitation grid is held as const but is corrected in place.
  grid_matrix &precipitation = *const_cast<grid_matrix *>(precipitation_grid);
  // The cells of the zone grid (store entry 1) this process computes; a
  // correction cannot fail.
  own_cell_loop((*store)[1].grid, row_shares::runtime)
      .threaded(true)
      .on_this_process()
      .run_noting([&](int r, int c) {
        const double v = precipitation[r][c];
        // Cells that are nodata or below the precipitation bound keep their value.
        if (v == nodata || v < p_bound)
          return;
        // A missing or invalid temperature cell falls back to one above the threshold, as in
        // temperature_at, and wind falls back to zero.
        double t = threshold_temperature + 1;
        if (has_temperature) {
          const double cell = (*temperature_grid)[r][c];
          if (cell != nodata && !(cell < t_bound))
            t = cell;
        }
        double u = 0;
        if (wind_grid != nullptr) {
          const double cell = (*wind_grid)[r][c];
          if (cell != nodata && !(cell < u_bound))
            u = cell;
        }
        precipitation[r][c] =
            corrected_precipitation(v, t, has_temperature, u, k);
      });
}

// refit_regression reads this value, and layer 3 is refitted only when it exceeds zup.
void precicorrclass::set_max_elevation(double elevation) {
  max_elevation = elevation;
}

void precicorrclass::release() { modelobject::release(); }
