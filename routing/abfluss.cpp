/*
 * Wires the routing module to the other modules and converts its routed water for output. It takes
 * the subbasin discharges, links the river-flow table and the irrigation demand into every reach,
 * and makes the zeroed irrigation and routing tables. Every setter here does nothing, and every
 * getter returns null, while flow_control is 0.
 */
#include "routing/abfluss.h"

#include "modelbase/diagstream.h"
#include "routing/routing_descriptions.h"

int abflussmodellklasse::count_substring(const std::string& text, const std::string& pattern) {
  // The global qualifier is needed: an unqualified call would find this member function and call
  // itself forever.
  return ::count_substring(text, pattern);
}

namespace {

// A runoff of 1 mm over 1 km2 in one minute, in m3/s (1000 m3 / 60 s), as
// the discharges have always been rounded.
constexpr double M3_PER_S_OF_MM_KM2_PER_MINUTE = 16.6666667;

}  // namespace

// Row 0 of routing_flows is the water. Only unit 1 is converted: x times area_share[0] times the
// subbasin's share, taken as km2, times the m3/s of 1 mm per km2 per minute, divided by the step
// in minutes. For example, x 6, area_share[0] 100, share 0.5 and a step of 60 give
// 6*100*0.5*16.6666667/60 = 83.33.
double abflussmodellklasse::routed_value(int i) const {
  const double x = routing_flows[0][static_cast<size_t>(i)];
  if (output_unit != 1) return x;
  const double a = abfrel.area_share[static_cast<size_t>(i)];
  double q = x * abfrel.area_share[0] * a * M3_PER_S_OF_MM_KM2_PER_MINUTE / time_interval;
  // A described subbasin's runoff is scaled back by its reach factor, which
  // its reach keeps in the shared table from its construction.
  if (routing_target.description[static_cast<size_t>(i)] > 0)
    q /= abfrel.factor[static_cast<size_t>(i)];
  return q;
}

void abflussmodellklasse::set_qg(subbasin_flow_arrays* qg_in) {
  if (flow_control == 0) return;
  if (qg_in == nullptr || qg_in->empty())
    fail_fatal(*diag, 43,
               "No valid discharges for discharge routing!\nYou have to run the model including "
               "at least precipitation interpolation and soil model\nif discharges are wished.");
  qg = qg_in;
  // There is one row per routed tracer plus row 0 for the water. Each row holds the zones, the
  // counted sections of two kinds and three extra entries, all set to zero again on each call.
  const size_t width = static_cast<size_t>(zone_count + section_counts[KW_ZL] +
                                           section_counts[KW_AL]) + 3;
  routing_flows.assign(static_cast<size_t>(routed_tracer_count) + 1,
                       std::vector<double>(width, 0.0));
}

void abflussmodellklasse::set_riverflow_table(riverflow_table* table) {
  if (flow_control == 0) return;
  riverflows = table;
  // Reaches are numbered from 1, and each reach is told its own index with the table.
  for (int i = 1; i <= reach_count(); ++i) reach(i).link_riverflow_table(table, i);
}

void abflussmodellklasse::make_irrigation_tables() {
  const int n = zone_count;
  // Tracer indices 0..9: the water and up to nine concentrations.
  maxirrig = make_flow_arrays(9, n);
  maxirrig_from_reservoirs = make_flow_arrays(9, n);
  // Tributaries get 2n+1 entries and the other tables n+1. The reach factors start at 1.0, so
  // routed_value leaves an unscaled subbasin unchanged.
  routing_target.tributaries.assign(static_cast<size_t>(2 * n + 1), 0);
  routing_target.downstream.assign(static_cast<size_t>(n + 1), 0);
  routing_target.description.assign(static_cast<size_t>(n + 1), 0);
  abfrel.area_share.assign(static_cast<size_t>(n + 1), 0.0);
  abfrel.factor.assign(static_cast<size_t>(n + 1), 1.0);
  // Without a zone array the area shares stay 0, and routed_value then gives 0 in unit 1.
  for (int z = 0; z <= n && zones != nullptr; ++z)
    abfrel.area_share[static_cast<size_t>(z)] = (*zones)[static_cast<size_t>(z)].share;
}

routing_target_table* abflussmodellklasse::get_routing_target() {
  return flow_control != 0 ? &routing_target : nullptr;
}

abfrel_table* abflussmodellklasse::get_abfrel() { return flow_control != 0 ? &abfrel : nullptr; }

void abflussmodellklasse::set_output_unit(int unit) {
  if (flow_control != 0) output_unit = unit;
}

void abflussmodellklasse::set_irrigation_demand(std::vector<zone_record>* demand) {
  if (flow_control == 0) return;
  irrigation_demand = demand;
  for (int i = 1; i <= reach_count(); ++i) reach(i).set_irrigation_demand(demand);
}

subbasin_flow_arrays* abflussmodellklasse::get_maxirrig() {
  return flow_control != 0 ? &maxirrig : nullptr;
}

subbasin_flow_arrays* abflussmodellklasse::get_maxirrig_from_reservoirs() {
  return flow_control != 0 ? &maxirrig_from_reservoirs : nullptr;
}
