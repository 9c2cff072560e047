// After the heads of a sub-step: specific discharges between neighbouring
// cells (Darcy's law with the cell's own conductivity), the storage release
// of the top layer handed to the unsaturated zone as "baseflow", the balance
// residual of every cell and layer, and the upwind transport of tracers with
// the volumes exchanged between cells and layers (complete mixing in the
// cell).
#include <algorithm>
#include <cmath>
#include <vector>

#include "modelbase/cell_errors.h"
#include "settings/tracer_entry.h"
#include "soilwater/gwflow.h"
#include "soilwater/gwflow_kernels.h"

// For every layer, fills flow_x (towards the east neighbour) and flow_y (towards the south
// neighbour) for each own cell, then exchanges both grids. A positive value means water leaves the
// cell towards that neighbour.
void gwflowclass::compute_lateral_flows() {
  for (int k = 1; k <= layers_n; ++k) {
    gw_layer& L = layers[static_cast<size_t>(k)];
    // Cells outside the zone grid carry no discharge.
    for (int r = first_row; r <= last_row; ++r)
      for (int c = 1; c <= ncols; ++c)
        if (zone_at(r, c) == nodata) L.flow_x[r][c] = L.flow_y[r][c] = 0;
    // Glaciated cells neither give nor take discharge on their east and south faces.
    own_cell_loop(zone_grid, row_shares::runtime).on_this_process().run_noting([&](int r, int c) {
        if (glacier_at(r, c) >= 1) {
          L.flow_x[r][c] = L.flow_y[r][c] = 0;
          return;
        }
        // Returns nodata when either cell lies outside the zone grid and 0 towards a glaciated
        // neighbour. Otherwise it applies Darcy's law with this cell's conductivity only: heads
        // 10.5 and 10.0 m, k 1e-4 and width 100 give 5e-7.
        auto discharge = [&](int nr, int nc, const grid_matrix& k_dir, double width) {
          if (!(zone_at(r, c) > nodata) || !(zone_at(nr, nc) > nodata)) return nodata;
          if (glacier_at(nr, nc) >= 1) return 0.0;
          return specific_discharge(L.head[r][c], L.head[nr][nc], k_dir[r][c], width);
        };
        L.flow_x[r][c] = c < ncols ? discharge(r, c + 1, *L.k_x, dx) : 0.0;
        L.flow_y[r][c] = r < nrows ? discharge(r + 1, c, *L.k_y, dy) : 0.0;
    });
    // The transport reads the direction of the neighbours' discharges.
    exchange_halo(L.index[6]);
    exchange_halo(L.index[7]);
  }
}

// Writes the top layer's storage release for each cell. A head drop of 0.01 m with storage
// coefficient 0.1 over dt 3600 s gives about 2.8e-7, a rising head gives a negative value, and
// glaciated cells get 0. With no layers the baseflow grid is left untouched.
void gwflowclass::baseflow_cells(cell_loop& cells) {
  if (layers_n < 1) return;
  const gw_layer& top = layers[1];
  cells.each_noting([&](int r, int c, const cell_note& finite) {
    const double release = glacier_at(r, c) < 1
                               ? (top.head_old[r][c] - top.head[r][c]) * (*top.storage)[r][c] / dt
                               : 0.0;
    (*baseflow)[r][c] = release;
    finite({{"baseflow", release}});
  });
}

// Per cell of layer k it computes the volumes exchanged over dt, the balance residual and each
// tracer's upwind mixing into tr.flux. It then builds the zone sums and copies the mixed
// concentrations into storage. Positive volumes enter the cell.
void gwflowclass::balance_and_transport_layer(int k, cell_loop& cells) {
  const cell_ownership owner = ownership(zone_grid);
  gw_layer& L = layers[static_cast<size_t>(k)];
  const gw_layer& top = layers[1];
  const grid_matrix* leak_above = k > 1 ? &layers[static_cast<size_t>(k - 1)].leakage : nullptr;
  const bool below = k < layers_n;
  const double area = dx * dy;
  const int rows = std::max(last_row - first_row + 1, 0);
  // The water of each cell, for the zone sums after the parallel loop.
  std::vector<double> water(static_cast<size_t>(rows) * static_cast<size_t>(ncols + 1), 0.0);
  cells.each_noting([&](int r, int c, const cell_note& finite) {
    if (glacier_at(r, c) >= 1) {
      L.balance[r][c] = 0;
      return;
    }
    const double h = L.head[r][c];
    // A face counts only when the neighbour lies in the grid and the zone grid and the face's
    // discharge is not nodata. North and west discharges are stored at the neighbour, in
    // flow_y[r-1] and flow_x[c-1].
    const bool north = r > 1 && zone_at(r - 1, c) != nodata && L.flow_y[r - 1][c] != nodata;
    const bool east = c < ncols && zone_at(r, c + 1) != nodata && L.flow_x[r][c] != nodata;
    const bool south = r < nrows && zone_at(r + 1, c) != nodata && L.flow_y[r][c] != nodata;
    const bool west = c > 1 && zone_at(r, c - 1) != nodata && L.flow_x[r][c - 1] != nodata;
    const double i_n = north ? (L.head[r - 1][c] - h) / dy * L.trans_y[r - 1][c] * dx * dt : 0;
    // Each term is the volume entering through the face over dt, positive when the neighbour is
    // higher. For example, h 10, east head 10.2, dx and dy 100, trans_x 0.01 and dt 3600 give 7.2
    // m3.
    const double i_e = east ? -(h - L.head[r][c + 1]) / dx * L.trans_x[r][c] * dy * dt : 0;
    const double i_s = south ? -(h - L.head[r + 1][c]) / dy * L.trans_y[r][c] * dx * dt : 0;
    const double i_w = west ? (L.head[r][c - 1] - h) / dx * L.trans_x[r][c - 1] * dy * dt : 0;
    cell_volumes v;
    v.lateral = i_n + i_e + i_s + i_w;
    // Layer k-1's leakage is negated so that, like the down term taken from this layer's leakage,
    // a positive volume enters layer k.
    v.up = leak_above != nullptr ? -(*leak_above)[r][c] * area * dt : 0;
    v.down = below ? L.leakage[r][c] * area * dt : 0;
    // The water held at the start is the top layer's storage coefficient times area times the
    // saturated thickness, which shrinks once head_old falls below upper_limit.
    v.stored = stored_volume((*top.storage)[r][c], area, (*L.thickness)[r][c], L.head_old[r][c],
                             L.upper_limit[r][c]);
    const double outflow = v.stored + v.lateral + v.up + v.down;
    // The storage coefficient the solver used: an unconfined lower layer
    // stores with the top layer's, and its balance must say so too.
    const double s_used =
        L.head_old[r][c] >= L.upper_limit[r][c] ? (*L.storage)[r][c] : (*top.storage)[r][c];
    L.balance[r][c] = balance_residual(h, L.head_old[r][c], s_used, v, area);
    if (!std::isfinite(h))
      finite.fail("head", k, h);
    else if (!std::isfinite(L.balance[r][c]))
      finite.fail("balance", k, L.balance[r][c]);
    water[static_cast<size_t>(r - first_row) * static_cast<size_t>(ncols + 1) +
          static_cast<size_t>(c)] = outflow;
    for (int t = 1; t <= tracer_count; ++t) {
      gw_tracer& tr = gw_tracers[static_cast<size_t>(t)];
      const grid_matrix& conc = tr.layers[static_cast<size_t>(k)].storage;
      const double c0 = conc[r][c];
      // Mass is the stored water at the old concentration plus each exchanged volume at the upwind
      // concentration, chosen by the sign of the face's discharge or leakage. An outgoing volume
      // is negative and carries the cell's own concentration away.
      double mass = c0 * v.stored;
      if (north) mass += i_n * (L.flow_y[r - 1][c] > 0 ? conc[r - 1][c] : c0);
      if (east) mass += i_e * (L.flow_x[r][c] > 0 ? c0 : conc[r][c + 1]);
      if (south) mass += i_s * (L.flow_y[r][c] > 0 ? c0 : conc[r + 1][c]);
      if (west) mass += i_w * (L.flow_x[r][c - 1] > 0 ? conc[r][c - 1] : c0);
      if (leak_above != nullptr)
        mass +=
            v.up *
            ((*leak_above)[r][c] < 0 ? tr.layers[static_cast<size_t>(k - 1)].storage[r][c] : c0);
      if (below)
        mass += v.down *
                (L.leakage[r][c] >= 0 ? tr.layers[static_cast<size_t>(k + 1)].storage[r][c] : c0);
      // Complete mixing: 10 m3 at 2 plus 5 m3 entering at 4 gives mass 40 in 15 m3, so 2.67. A
      // volume of 0 or less gives 0.
      tr.flux[r][c] = mixed_concentration(mass, outflow);
    }
  });
  // Zone sums in row order: the same on any number of threads.
  for (int t = 1; t <= tracer_count; ++t) {
    gw_tracer& tr = gw_tracers[static_cast<size_t>(t)];
    std::vector<zone_record>& z = tr.layers[static_cast<size_t>(k)].zones;
    for (int r = first_row; r <= last_row; ++r)
      for (int c = 1; c <= ncols; ++c) {
        if (!owner.owns(r, c) || glacier_at(r, c) >= 1) continue;
        const double code = zone_at(r, c);
        if (code < 0 || code > max_zone_code) continue;
        const int zi = (*zone_index)[static_cast<size_t>(code)];
        if (zi < 0 || zi >= static_cast<int>(z.size())) continue;
        zone_record& rec = z[static_cast<size_t>(zi)];
        const double o = water[static_cast<size_t>(r - first_row) * static_cast<size_t>(ncols + 1) +
                               static_cast<size_t>(c)];
        const double c1 = tr.flux[r][c];
        // With relative cell areas, concentrations and water are weighted by area and weight sums
        // the areas. Without them, concentrations are summed plainly while count and weight both
        // sum the water.
        if (rel_cell_area != nullptr) {
          const double w = (*rel_cell_area)[r][c];
          rec.sum += c1 * w;
          rec.count += w * o;
          rec.weight += w;
        } else {
          rec.sum += c1;
          rec.count += o;
          rec.weight += o;
        }
      }
  }
  // Cells outside the zone grid hold no head.
  for (int r = first_row; r <= last_row; ++r)
    for (int c = 1; c <= ncols; ++c) {
      if (zone_at(r, c) > nodata) continue;
      L.head[r][c] = nodata;
      for (int t = 1; t <= tracer_count; ++t)
        gw_tracers[static_cast<size_t>(t)].layers[static_cast<size_t>(k)].storage[r][c] = nodata;
    }
  // Storage is overwritten only here, after every cell has mixed, because the mixing loop reads
  // the neighbours' old concentrations. Copying in place would mix in concentrations from the same
  // sub-step.
  own_cell_loop(zone_grid, row_shares::runtime).on_this_process().run_noting([&](int r, int c) {
    if (zone_at(r, c) <= nodata || glacier_at(r, c) >= 1) return;
    for (int t = 1; t <= tracer_count; ++t) {
      gw_tracer& tr = gw_tracers[static_cast<size_t>(t)];
      tr.layers[static_cast<size_t>(k)].storage[r][c] = tr.flux[r][c];
    }
  });
}
