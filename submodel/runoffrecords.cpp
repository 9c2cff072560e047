// The shared runoff records: flow arrays, the routing's flow conversions and
// the travel-time zone queues that the unsaturated zone and the surface
// routing build alike (one routine, the differences passed in).
#include "submodel/runoffrecords.h"

#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "modelbase/diagstream.h"
#include "modelbase/model_log.h"
#include "modelbase/ordered_sums.h"

namespace {

constexpr double M3S_STEP_TO_MM = 0.06;         // [mm km2 s m-3 min-1]
constexpr double MM_TO_M3S_STEP = 16.6666667;   // [m3 min s-1 km-2 mm-1]
constexpr double SECONDS_PER_MINUTE = 60;       // [s min-1]

// Adds the counts and weights of the incoming records; the weighted sums
// are cleared and codes and shares stay those of the receiving record.
void sum_zone_counts(void* in, void* inout, int* count, MPI_Datatype*) {
  const auto* a = static_cast<const zone_record*>(in);
  auto* b = static_cast<zone_record*>(inout);
  for (int i = 0; i < *count; ++i) {
    b[i].sum = 0;
    b[i].count += a[i].count;
    b[i].weight += a[i].weight;
  }
}

int subbasin_of(const flow_time_zone_setup& s, int r, int c) {
  const double code = (*s.zone_grid)[r][c];
  if (code < 0 || code >= static_cast<double>(s.zone_index->size())) return 0;
  return (*s.zone_index)[static_cast<size_t>(code)];
}

double weight_of(const flow_time_zone_setup& s, int r, int c) {
  if (s.weights == nullptr || r < s.weights->first_row() || r > s.weights->last_row() ||
      (*s.weights)[r] == nullptr)
    return 1;
  return (*s.weights)[r][c];
}

void allocate(const flow_time_zone_setup& s, flow_time_queues& q) {
  const size_t tracers = static_cast<size_t>(s.tracer_count) + 1;
  const size_t subbasins = static_cast<size_t>(s.subbasin_count) + 1;
  for (auto* queues : {&q.direct, &q.interflow}) {
    queues->assign(tracers, std::vector<std::vector<zone_record>>(subbasins));
    for (auto& per_tracer : *queues)
      for (int b = 1; b <= s.subbasin_count; ++b)
        per_tracer[static_cast<size_t>(b)].assign(static_cast<size_t>(q.zones_of(b)) + 1,
                                                  zone_record{});
  }
}

}  // namespace

void broadcast_glacier_records(const communicator& comm,
                               std::vector<subbasin_glacier_record>& records) {
  int lengths[3] = {1, 1, 1};
  MPI_Aint offsets[3] = {offsetof(subbasin_glacier_record, glacierized),
                         offsetof(subbasin_glacier_record, glacier_sum),
                         offsetof(subbasin_glacier_record, free_sum)};
  MPI_Datatype types[3] = {MPI_CXX_BOOL, MPI_DOUBLE, MPI_DOUBLE};
  MPI_Datatype packed = MPI_DATATYPE_NULL;
  MPI_Type_create_struct(3, lengths, offsets, types, &packed);
  MPI_Datatype record = MPI_DATATYPE_NULL;
  MPI_Type_create_resized(packed, 0, sizeof(subbasin_glacier_record), &record);
  MPI_Type_free(&packed);
  MPI_Type_commit(&record);
  comm.barrier();
  comm.broadcast(records.data(), static_cast<int>(records.size()), record, 0);
  MPI_Type_free(&record);
}

subbasin_flow_arrays make_flow_arrays(int tracer_count, int subbasin_count) {
  return subbasin_flow_arrays(static_cast<size_t>(tracer_count) + 1,
                              std::vector<double>(static_cast<size_t>(subbasin_count) + 1, 0.0));
}

double m3s_to_mm(double q, double area_km2, double step_minutes) noexcept {
  return q * M3S_STEP_TO_MM * step_minutes / area_km2;
}

double mm_to_m3s(double depth_mm, double area_km2, double step_minutes) noexcept {
  return depth_mm * area_km2 * MM_TO_M3S_STEP / step_minutes;
}

int flow_time_zone(double steps) noexcept {
  if (!(steps >= 1)) return 1;
  return static_cast<int>(steps);
}

double flow_time_in_steps(double seconds, double step_minutes) noexcept {
  return std::ceil(seconds / SECONDS_PER_MINUTE / step_minutes);
}

namespace {

// The rows of the flow-time grid that this process owns.
struct flow_time_rows {
  int first;
  int last;
};

// A flow time beyond the bound of the queues is fatal on every process
// before any queue is allocated; the first such cell in row order is named.
void check_flow_time_bound(const flow_time_zone_setup& s, flow_time_rows rows) {
  const grid_matrix* times = s.flow_times;
  long long too_long_key = NOT_SEEN;
  double too_long_value = 0;
  if (times != nullptr) {
    for (int r = rows.first; r <= rows.last && too_long_key == NOT_SEEN; ++r) {
      const cell_ownership::row_test own = s.own_cells().row(r);
      for (int c = 1; c <= s.ncols; ++c) {
        if (!own(c)) continue;
        const double value = (*times)[r][c];
        const double steps =
            s.convert_seconds ? flow_time_in_steps(value, s.step_minutes) : std::trunc(value);
        if (!(steps <= MAX_FLOW_TIME_ZONES) && !(steps < 0)) {
          too_long_key = static_cast<long long>(r) * (s.ncols + 1) + c;
          too_long_value = value;
          break;
        }
      }
    }
  }
  const first_noted too_long = first_over_processes(s.comm.handle(), too_long_key, too_long_value);
  if (too_long.position != NOT_SEEN) {
    const long long first_too_long = too_long.position;
    const double shown = too_long.value;
    const long long row = first_too_long / (s.ncols + 1), col = first_too_long % (s.ncols + 1);
    fail_fatal(*s.diag, 61, "in flow-travel-time grid ", s.flow_times_file, ": the value ", shown,
               " of the cell [", row, "][", col, "] gives more than ", MAX_FLOW_TIME_ZONES,
               " travel-time zones of ", s.step_minutes,
               " min (a flow time must be finite and well below the length of any run)");
  }
}

// The zone count of every subbasin: its longest flow time in steps (1
// without a grid), the same on every process. Flow times in seconds become
// zones in the grid. Returns the cells whose flow time lies below zone 0.
long count_zones(const flow_time_zone_setup& s, flow_time_rows rows, flow_time_queues& q) {
  const int n = s.subbasin_count;
  q.zone_counts.assign(static_cast<size_t>(n) + 1, 0.0);
  grid_matrix* times = s.flow_times;
  long outside = 0;
  if (times != nullptr) {
    for (int r = rows.first; r <= rows.last; ++r) {
      const cell_ownership::row_test own = s.own_cells().row(r);
      for (int c = 1; c <= s.ncols; ++c) {
        if (!own(c)) continue;
        double& value = (*times)[r][c];
        const double steps =
            s.convert_seconds ? flow_time_in_steps(value, s.step_minutes) : std::trunc(value);
        if (steps < 0) ++outside;
        const int zone = flow_time_zone(steps);
        if (s.convert_seconds) value = zone;
        const int b = subbasin_of(s, r, c);
        if (b >= 1 && b <= n)
          q.zone_counts[static_cast<size_t>(b)] =
              std::max(q.zone_counts[static_cast<size_t>(b)], static_cast<double>(zone));
      }
    }
  } else {
    std::fill(q.zone_counts.begin() + 1, q.zone_counts.end(), 1.0);
  }
  MPI_Barrier(s.comm.handle());
  if (n > 0)
    MPI_Allreduce(MPI_IN_PLACE, q.zone_counts.data() + 1, n, MPI_DOUBLE, MPI_MAX, s.comm.handle());
  MPI_Allreduce(MPI_IN_PLACE, &outside, 1, MPI_LONG, MPI_SUM, s.comm.handle());
  MPI_Barrier(s.comm.handle());
  return outside;
}

// Without a grid every subbasin has one zone that takes all its runoff.
void single_zones(const flow_time_zone_setup& s, flow_time_queues& q) {
  for (auto* queues : {&q.direct, &q.interflow})
    for (auto& per_tracer : *queues)
      for (int b = 1; b <= s.subbasin_count; ++b) per_tracer[static_cast<size_t>(b)][1].share = 1;
  if (s.rank == 0) {
    model_log log(*s.files, *s.diag, 0, s.log_directory);
    if (!log.is_open()) diag_entry(*s.diag, s.log_open_warning, log.name(), " could not be opened");
    log.write(s.no_grid_text);
    log.close();
  }
}

// The weighted cells of every zone, summed over the processes into the
// direct-runoff and interflow queues of tracer 0.
void count_zone_cells(const flow_time_zone_setup& s, flow_time_rows rows, flow_time_queues& q) {
  DiagStream& diag = *s.diag;
  const int n = s.subbasin_count;
  const grid_matrix& times = *s.flow_times;
  auto& direct = q.direct[0];
  auto& inter = q.interflow[0];
  for (int r = rows.first; r <= rows.last; ++r) {
    diag << ".";
    const cell_ownership::row_test own = s.own_cells().row(r);
    for (int c = 1; c <= s.ncols; ++c) {
      if (!own(c)) continue;
      const int b = subbasin_of(s, r, c);
      if (b < 1 || b > n) continue;
      const size_t zone = static_cast<size_t>(flow_time_zone(times[r][c]));
      const double w = weight_of(s, r, c);
      for (auto* queue : {&direct[static_cast<size_t>(b)], &inter[static_cast<size_t>(b)]}) {
        (*queue)[zone].count += w;
        (*queue)[zone].weight += w;
      }
    }
  }
  diag << "[end-entry]";

  MPI_Barrier(s.comm.handle());
  MPI_Datatype record_type;
  MPI_Type_contiguous(5, MPI_DOUBLE, &record_type);
  MPI_Type_commit(&record_type);
  MPI_Op sum_op;
  MPI_Op_create(&sum_zone_counts, 1, &sum_op);
  for (int b = 1; b <= n; ++b) {
    std::vector<zone_record>& d = direct[static_cast<size_t>(b)];
    MPI_Allreduce(MPI_IN_PLACE, d.data(), static_cast<int>(d.size()), record_type, sum_op,
                  s.comm.handle());
    std::vector<zone_record>& i = inter[static_cast<size_t>(b)];
    for (size_t k = 0; k < d.size(); ++k) {
      i[k].count = d[k].count;
      i[k].weight = d[k].weight;
    }
  }
  MPI_Op_free(&sum_op);
  MPI_Type_free(&record_type);
  MPI_Barrier(s.comm.handle());
}

// Every zone's share of its subbasin's cells into every queue, listed in
// the log by process 0; a subbasin without cells or without cells in its
// first zone is fatal. The cell counts are cleared again.
void share_zones(const flow_time_zone_setup& s, flow_time_queues& q) {
  DiagStream& diag = *s.diag;
  auto& direct = q.direct[0];
  std::optional<model_log> log;
  if (s.rank == 0) {
    log.emplace(*s.files, diag, 0, s.log_directory);
    if (!log->is_open()) diag_entry(diag, s.distribution_warning, log->name());
    log->write(s.distribution_heading);
  }
  for (int b = 1; b <= s.subbasin_count; ++b) {
    const int zones = q.zones_of(b);
    const double code = (*s.zones)[static_cast<size_t>(b)].code;
    if (log) log->printf("TG\t%4d\t(%3d\tZonen):", static_cast<int>(code), zones);
    std::vector<zone_record>& d = direct[static_cast<size_t>(b)];
    double cells = 0;
    for (int k = 1; k <= zones; ++k) cells += d[static_cast<size_t>(k)].count;
    if (zones < 1 || cells == 0)
      fail_fatal(diag, 6, "all cells in ", s.flow_times_file, ", subbasin ", static_cast<int>(code),
                 " are NODATA!");
    for (int k = 1; k <= zones; ++k) {
      const double share = d[static_cast<size_t>(k)].count / cells;
      for (auto* queues : {&q.direct, &q.interflow})
        for (auto& per_tracer : *queues) {
          zone_record& rec = per_tracer[static_cast<size_t>(b)][static_cast<size_t>(k)];
          rec.share = share;
          rec.code = k;
        }
      if (log) log->printf("\t%5.3f", share);
    }
    if (!(d[1].share > 0))
      fail_fatal(diag, 61, "in flow-travel-time grid: the first time zone of subbasin ", b,
                 " has no cells!");
    for (int k = 1; k <= zones; ++k) d[static_cast<size_t>(k)].count = 0;
    if (log) log->write("\n");
  }
  if (log) log->close();
}

// The weights of zone k and beyond: the first steps' heads are averaged
// over the whole subbasin. Only process 0 holds them, as the weight of
// weight_scale steps of inflow, since the heads are summed over the
// processes at the end of each step.
void accumulate_zone_weights(const flow_time_zone_setup& s, flow_time_queues& q) {
  for (int b = 1; b <= s.subbasin_count; ++b) {
    const int zones = q.zones_of(b);
    const size_t bi = static_cast<size_t>(b);
    for (auto* queue : {&q.direct[0][bi], &q.interflow[0][bi]}) {
      std::vector<zone_record>& z = *queue;
      for (int k = zones - 1; k >= 1; --k) {
        z[static_cast<size_t>(k)].count += z[static_cast<size_t>(k) + 1].count;
        z[static_cast<size_t>(k)].weight += z[static_cast<size_t>(k) + 1].weight;
      }
      for (int k = 0; k <= zones; ++k) {
        zone_record& rec = z[static_cast<size_t>(k)];
        if (s.rank == 0) {
          rec.weight *= s.weight_scale;
        } else {
          rec.count = 0;
          rec.weight = 0;
        }
      }
    }
  }
}

}  // namespace

void flow_time_zones(const flow_time_zone_setup& s, flow_time_queues& q) {
  diag_entry(*s.diag, "looking for longest flow travel time");
  const grid_matrix* times = s.flow_times;
  const flow_time_rows rows{
      times != nullptr ? std::max(s.first_row, times->first_row()) : s.first_row,
      times != nullptr ? std::min(s.last_row, times->last_row()) : s.last_row};
  check_flow_time_bound(s, rows);
  const long outside = count_zones(s, rows, q);
  allocate(s, q);
  if (times == nullptr) {
    single_zones(s, q);
    return;
  }
  if (outside > 0)
    diag_entry(*s.diag, "WARNING: ", outside, " cells of ", s.flow_times_file,
               " have a flow time below -60 x the time step (", s.step_minutes,
               " min): they are counted in zone 1\n");
  count_zone_cells(s, rows, q);
  share_zones(s, q);
  accumulate_zone_weights(s, q);
}

void shift_zone_queues(flow_time_queues& q) noexcept {
  for (auto* queues : {&q.direct, &q.interflow})
    for (auto& per_tracer : *queues)
      for (size_t b = 1; b < per_tracer.size(); ++b) {
        std::vector<zone_record>& z = per_tracer[b];
        const size_t zones = static_cast<size_t>(q.zones_of(static_cast<int>(b)));
        if (zones < 1 || z.size() <= zones) continue;
        for (size_t k = 2; k <= zones; ++k) {
          z[k - 1].count = z[k].count;
          z[k - 1].sum = z[k].sum;
          z[k - 1].weight = z[k].weight;
        }
        z[zones].count = z[zones].sum = z[zones].weight = 0;
      }
}
