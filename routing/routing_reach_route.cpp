// One time step of a routing reach: the tributaries' outflows, less the
// water taken for irrigation and by the soil, pass their channels (kernel in
// routing_reach_kernels.cpp) and join the own subbasin's runoff at the outlet
// by area shares; irrigation then draws on the outlet.
#include "routing/routing_reach.h"

#include <algorithm>

// Routes one time step of a reach through the arrays it shares with the rest of the model:
// intervals holds, per tracer index (0 water, 1..ntr tracers), interval 1..time_splitting and flow
// index, the runoff, and flows holds the step values. Tributary inputs first lose their irrigation
// water, and outlet_series is then seeded with the own subbasin's runoff. Each channel in turn
// takes river water, mixes its summed tributaries, fills inflow_series, runs the kernel on its
// queues and adds its result to the outlet. close_outlet then writes the outlet back before
// irrigation, abstractions and reservoirs act on it.
void routingclass::route(int year, int month, int day, int hour) {
  const int a = time_splitting;
  // A month below 1 marks a call without a date; irrigation and the river-water exchange are then
  // skipped.
  const bool date_valid = month >= 1;
  interval_arrays& in = *intervals;
  const auto uown = static_cast<size_t>(own);

  // Runs before the outlet is seeded and before any channel, so the channels route inputs that are
  // already reduced.
  if (date_valid && demand != nullptr && maxirrig != nullptr) withdraw_for_irrigation();

  for (int m = 1; m <= a; ++m) {
    // Slot m of outlet_series is interval m, with index 0 for water and 1..ntr for tracer
    // concentrations. The own runoff, scaled by channel 0's share, starts the water, and the own
    // concentrations start the tracers; slot 0 is left for close_outlet.
    outlet_series[0][static_cast<size_t>(m)] = in[0][static_cast<size_t>(m)][uown] * channels[0].share;
    for (int k = 1; k <= ntr; ++k)
      outlet_series[static_cast<size_t>(k)][static_cast<size_t>(m)] =
          in[static_cast<size_t>(k)][static_cast<size_t>(m)][uown];
  }

  for (int j = 1; j <= channels_total; ++j) {
    reach_channel& ch = channels[static_cast<size_t>(j)];
    if (ch.kind != channel_kind::zl && date_valid && riverflows != nullptr) take_river_water(ch);
    // Stays 0 unless mix_sumtrib sets it; only the sumtrib case of add_to_outlet reads it.
    double weight_sum = 0;
    if (ch.kind == channel_kind::sumtrib) mix_sumtrib(ch, weight_sum);
    // Channels lie in the order ol, sumtrib, zl, so j - ol - sumtrib numbers the zl channels from
    // 1 for the inflow table.
    if (ch.kind == channel_kind::zl &&
        inflows[static_cast<size_t>(j - ol - sumtrib)].kind == INFLOW_INTERN) {
      const auto h = static_cast<size_t>(ch.flow_index);
      for (int m = 1; m <= a; ++m) {
        double& v = in[0][static_cast<size_t>(m)][h];
        // Internal inflows arrive in m3/s; converted to mm over the channel's area they match the
        // other series, and flows then takes interval 1 of every tracer index.
        v = m3s_to_mm(v, ch.params.area, dt);
      }
      for (int k = 0; k <= ntr; ++k)
        (*flows)[static_cast<size_t>(k)][h] = in[static_cast<size_t>(k)][1][h];
    }
    fill_inflow_series(ch);
    for (int k = 0; k <= ntr; ++k) {
      // The kernel gets ntr+1 pointers of each kind: to the queues of this channel's flow index
      // and to the shared inflow_series, so both are set anew for every channel.
      queue_pointers[static_cast<size_t>(k)] =
          (*queues)[static_cast<size_t>(k)][static_cast<size_t>(ch.flow_index)].data();
      series_pointers[static_cast<size_t>(k)] = inflow_series[static_cast<size_t>(k)].data();
    }
    const channel_kernel_params p{&ch.table, ch.c_main, ch.c_flood, a, dt, ntr, decays.data()};
    route_channel(p, ch.state, queue_pointers.data(), series_pointers.data());
    // Reads inflow_series after the kernel has run on it, so what the kernel leaves there is what
    // reaches the outlet.
    add_to_outlet(ch, weight_sum);
  }

  // Must come before irrigate_at_outlet, which reads the flows this sets.
  close_outlet();
  if (date_valid && demand != nullptr && maxirrig != nullptr) irrigate_at_outlet();
  abstraction_total = 0;
  if (al > 0) pass_abstractions(year, month, day, hour);
  if (sp > 0) pass_reservoirs(year, month, day, hour);
}

// Draws each irrigation demand from the inputs of the ol and sumtrib channels, the listed indices
// first and then the flow index; zl channels are left out.
void routingclass::withdraw_for_irrigation() {
  interval_arrays& in = *intervals;
  subbasin_flow_arrays& mi = *maxirrig;
  for (int j = 1; j <= ol + sumtrib; ++j) {
    const reach_channel& ch = channels[static_cast<size_t>(j)];
    auto withdraw = [&](int idx) {
      const auto u = static_cast<size_t>(idx);
      // A nonzero mi[0] marks an index already drawn this step, so an index fed to two channels
      // loses its demand once; mi then keeps the interval-1 flows from before the draw.
      if (mi[0][u] != 0) return;
      for (int k = 0; k <= ntr; ++k) mi[static_cast<size_t>(k)][u] = in[static_cast<size_t>(k)][1][u];
      const double need = (*demand)[u].sum;
      // The step's whole demand sum comes off the water of every interval; tracer concentrations
      // are left unchanged.
      for (int m = 1; m <= time_splitting; ++m) in[0][static_cast<size_t>(m)][u] -= need;
    };
    for (const int idx : ch.listed_index) withdraw(idx);
    withdraw(ch.flow_index);
  }
}

void routingclass::take_river_water(const reach_channel& ch) {
  interval_arrays& in = *intervals;
  auto take = [&](int idx) {
    riverflow_record& rec = (*riverflows)[static_cast<size_t>(idx)];
    // taken is rewritten in mm over the record's catchment area, and that value is subtracted from
    // every interval.
    rec.taken = m3s_to_mm(rec.taken, rec.catchment_area, dt);
    for (int m = 1; m <= time_splitting; ++m)
      in[0][static_cast<size_t>(m)][static_cast<size_t>(idx)] -= rec.taken;
  };
  for (const int idx : ch.listed_index) take(idx);
  take(ch.flow_index);
}

// Replaces the flow index's water by the weighted mean of itself and the listed tributaries, with
// weights of area share over factor, and its tracers by the flux-weighted mean. For weights 1 and
// 3, water 2 and 4 mm and concentrations 10 and 20: volume is 14, mass is 260, concentration is
// about 18.57, and water becomes 14 / 4 = 3.5.
void routingclass::mix_sumtrib(const reach_channel& ch, double& weight_sum) {
  interval_arrays& in = *intervals;
  const std::vector<double>& r = abfrel->area_share;
  const std::vector<double>& phi = abfrel->factor;
  const auto h = static_cast<size_t>(ch.flow_index);
  auto weight = [&](int idx) { return r[static_cast<size_t>(idx)] / phi[static_cast<size_t>(idx)]; };
  weight_sum = weight(ch.flow_index);
  for (const int idx : ch.listed_index) weight_sum += weight(idx);
  for (int m = 1; m <= time_splitting; ++m) {
    const auto um = static_cast<size_t>(m);
    double volume = weight(ch.flow_index) * in[0][um][h];
    for (const int idx : ch.listed_index)
      volume += weight(idx) * in[0][um][static_cast<size_t>(idx)];
    for (int k = 1; k <= ntr; ++k) {
      const auto uk = static_cast<size_t>(k);
      double mass = weight(ch.flow_index) * in[0][um][h] * in[uk][um][h];
      for (const int idx : ch.listed_index) {
        const auto ui = static_cast<size_t>(idx);
        mass += weight(idx) * in[0][um][ui] * in[uk][um][ui];
      }
      // Dry tributaries carry no tracer: 0, not 0/0.
      in[uk][um][h] = volume != 0 ? mass / volume : 0.0;
    }
    // Written after the tracer loop, which still needs the flow index's unmixed water.
    in[0][um][h] = volume / weight_sum;
  }
}

void routingclass::fill_inflow_series(const reach_channel& ch) {
  const interval_arrays& in = *intervals;
  const auto h = static_cast<size_t>(ch.flow_index);
  // -1 means no observation; a negative value read from the window also falls back to the modelled
  // water.
  double observed = -1;
  // Only subbasin indices (at most nsub), with switch2 set and a nonzero column, take the observed
  // value of OBSERVED_CURRENT_ROW, the same value for every interval; tracers always stay
  // modelled.
  if (switch2 != 0 && ch.flow_index <= nsub && window != nullptr && columns != nullptr) {
    const int column = (*columns)[h];
    if (column != 0) observed = (*window)[OBSERVED_CURRENT_ROW][static_cast<size_t>(column)];
  }
  for (int m = 1; m <= time_splitting; ++m) {
    const auto um = static_cast<size_t>(m);
    inflow_series[0][um] = observed >= 0 ? observed : in[0][um][h];
    for (int k = 1; k <= ntr; ++k)
      inflow_series[static_cast<size_t>(k)][um] = in[static_cast<size_t>(k)][um][h];
  }
}

// Scales each interval's routed water x into outlet terms. A zl channel uses channel area over
// reach area times reach_factor, a sumtrib channel uses reach_factor times weight_sum over the own
// area share, and any other channel uses share over its flow index's factor.
void routingclass::add_to_outlet(const reach_channel& ch, double weight_sum) {
  const std::vector<double>& r = abfrel->area_share;
  for (int m = 1; m <= time_splitting; ++m) {
    const auto um = static_cast<size_t>(m);
    const double x = inflow_series[0][um];
    double w = 0;
    if (ch.kind == channel_kind::zl)
      w = x * ch.params.area / area * reach_factor();
    else if (ch.kind == channel_kind::sumtrib)
      w = x * reach_factor() * weight_sum / r[static_cast<size_t>(own)];
    else
      w = x * ch.share / abfrel->factor[static_cast<size_t>(ch.flow_index)];
    for (int k = 1; k <= ntr; ++k) {
      double& c = outlet_series[static_cast<size_t>(k)][um];
      // mix gets the outlet water before w is added, so the tracers must be mixed first.
      c = mix(c, inflow_series[static_cast<size_t>(k)][um], outlet_series[0][um], w);
    }
    outlet_series[0][um] += w;
  }
}

// Writes the outlet series back into the own subbasin's intervals and forms the step values in
// slot 0: water is summed and tracers are flow-weighted. With water 1 and 3 and concentrations 10
// and 30 over two intervals, the total is 4, the concentration is 0.25·10 + 0.75·30 = 25, and
// flows gets water 2.
void routingclass::close_outlet() {
  interval_arrays& in = *intervals;
  subbasin_flow_arrays& f = *flows;
  const auto uown = static_cast<size_t>(own);
  for (int k = 0; k <= ntr; ++k) outlet_series[static_cast<size_t>(k)][0] = 0;
  for (int m = 1; m <= time_splitting; ++m) {
    const auto um = static_cast<size_t>(m);
    for (int k = 0; k <= ntr; ++k)
      in[static_cast<size_t>(k)][um][uown] = outlet_series[static_cast<size_t>(k)][um];
    outlet_series[0][0] += outlet_series[0][um];
  }
  const double total = outlet_series[0][0];
  for (int k = 1; k <= ntr; ++k) {
    double c = 0;
    for (int m = 1; m <= time_splitting; ++m) {
      const auto um = static_cast<size_t>(m);
      // Without water (a total of 0 or below) every concentration stays 0.
      if (total > 0) c += outlet_series[0][um] / total * outlet_series[static_cast<size_t>(k)][um];
    }
    outlet_series[static_cast<size_t>(k)][0] = c;
  }
  f[0][uown] = total / time_splitting;
  for (int k = 1; k <= ntr; ++k) f[static_cast<size_t>(k)][uown] = outlet_series[static_cast<size_t>(k)][0];
}

void routingclass::irrigate_at_outlet() {
  subbasin_flow_arrays& mi = *maxirrig;
  subbasin_flow_arrays& f = *flows;
  interval_arrays& in = *intervals;
  const auto uown = static_cast<size_t>(own);
  // A nonzero mi[0] means the own subbasin was already drawn this step.
  if (mi[0][uown] != 0) return;
  const zone_record& rec = (*demand)[uown];
  const double r_own = abfrel->area_share[uown];
  // mi keeps the outlet flow from before the draw, rescaled by r_own over the zone's share and
  // divided by reach_factor.
  mi[0][uown] = r_own / rec.share * f[0][uown] / reach_factor();
  for (int k = 1; k <= ntr; ++k) mi[static_cast<size_t>(k)][uown] = f[static_cast<size_t>(k)][uown];
  // The demand sum is converted the other way, by share over r_own times reach_factor; the water
  // of every interval and the step value are both clamped at 0.
  const double w = rec.share / r_own * rec.sum * reach_factor();
  for (int m = 1; m <= time_splitting; ++m) {
    double& v = in[0][static_cast<size_t>(m)][uown];
    v = std::max(0.0, v - w);
  }
  f[0][uown] = std::max(0.0, f[0][uown] - w);
}
