// The rows of the application's module table, and the walks over its
// columns.
#include "app/module_table.h"

#include <algorithm>
#include <type_traits>
#include <utility>

#include "app/modapuzr.h"
#include "app/teilmod_special.h"
#include "meteo/precicorr.h"
#include "meteo/superposition.h"
#include "routing/abfluss.h"
#include "routing/surfrout.h"
#include "settings/defltuzr.h"
#include "settings/defltuzr_tracer.h"
#include "snow/snowmod.h"
#include "soilwater/gwflow.h"
#include "soilwater/siltingup.h"
#include "soilwater/unsatzon.h"
#include "vertical/etpetr.h"
#include "vertical/expokorr.h"
#include "vertical/interzep.h"
#include "vertical/irrigate.h"

namespace {

using app = ModellApplication;

// A non-zero constructor status ends the set-up with that code.
void throw_on_status(int status) {
  // The constructors report failure through a status argument rather than by throwing. A non-zero
  // status becomes a plain int exception, and that int is the code the set-up ends with.
  if (status != 0) throw status;
}

// Slot is a pointer to one of the application's unique_ptr members. The raw pointer comes back
// without ownership, and it is nullptr while the slot is empty (before the build and after
// remove_from).
template <auto Slot>
modelobject* object_in(const app& a) {
  return (a.*Slot).get();
}

// The if constexpr picks the branch per slot at compile time. Only a held type derived from
// teilmodellklasse yields a pointer. Every other type, even when its slot is filled, gives
// nullptr, so a row's module function tells sub-models apart from plain objects.
template <auto Slot>
teilmodellklasse* module_in(const app& a) {
  using held = typename std::remove_reference_t<decltype(a.*Slot)>::element_type;
  if constexpr (std::is_base_of_v<teilmodellklasse, held>)
    return (a.*Slot).get();
  else
    return nullptr;
}

// reset deletes the object and leaves the slot empty, so object_in for this row gives nullptr
// afterwards.
template <auto Slot>
void remove_from(app& a) {
  (a.*Slot).reset();
}

// This dereferences the slot unchecked, so it may only run while the object is built. The walks
// that call flush must see to that.
template <auto Slot>
void flush_module(app& a) {
  (a.*Slot)->flush_outputs();
}

// The call number is ignored, because these modules have a single step part. Only the hour, day,
// month and year of the date are passed on.
template <auto Slot>
void module_time_step(app& a, const model_date& t, int) {
  (a.*Slot)->time_step(t.hour, t.day, t.month, t.year);
}

// The positions of one row, in the column order of module_row.
struct positions {
  // The brace lists in module_table fill these fields by position. The declared order here is
  // therefore the column order of the table's header comment, and swapping two fields would
  // silently swap two walks.
  int set_up, step, step_again, substep, fpe_flag, end_date, interrupt_flush, final_flush,
      tracer_statistics, storage_writer, release, deletion;
};

// A row with no time-step part or no flush leaves step or flush at the default nullptr.
template <auto Slot>
module_row row(module_slot slot, const char* name, const char* section,
               void (*build)(app&, const char*), positions at,
               void (*step)(app&, const model_date&, int) = nullptr,
               void (*flush)(app&) = nullptr) {
  // This is aggregate initialisation, so the values must follow module_row's declaration order.
  // The positions are copied field by field by name, which keeps the table order and the struct
  // order independent.
  return module_row{slot,
                    name,
                    section,
                    &object_in<Slot>,
                    &module_in<Slot>,
                    build,
                    step,
                    flush,
                    &remove_from<Slot>,
                    at.set_up,
                    at.step,
                    at.step_again,
                    at.substep,
                    at.fpe_flag,
                    at.end_date,
                    at.interrupt_flush,
                    at.final_flush,
                    at.tracer_statistics,
                    at.storage_writer,
                    at.release,
                    at.deletion};
}

}  // namespace

// The unique_ptr is assigned before the status is checked. A constructor that fails therefore
// leaves its object in the slot when throw_on_status throws.
template <class Module, class... Extra>
Module& ModellApplication::build_module(std::unique_ptr<Module>& slot, const char* section,
                                        Extra&&... extra) {
  int status = 0;
  // Every module takes the same leading arguments: status, diag, registry and registry_size,
  // section, store and settings. The row's extra arguments follow after these, forwarded
  // unchanged.
  slot = std::make_unique<Module>(status, diag, &registry, registry_size, section, &store,
                                  *settings, std::forward<Extra>(extra)...);
  throw_on_status(status);
  return *slot;
}

// The table is a function-local static, built on the first call and shared after that. The
// captureless lambdas convert to the plain function pointers that module_row holds.
const module_table_rows& ModellApplication::module_table() {
  using S = module_slot;
  // clang-format off
  // The positions (0: not in the walk), in the column order of module_row:
  // set_up, step, step_again, substep, fpe_flag, end_date, interrupt_flush,
  // final_flush, tracer_statistics, storage_writer, release, deletion.
  //       set stp agn sub fpe end ifl ffl trc sto rel del
  static const module_table_rows table = {
      row<&app::settings_object>(S::settings, "settings_object", "", nullptr,
          {  0,  0,  0,  0,  0, 12, 12, 12,  0,  0, 11, 15},
          nullptr, [](app& a) { a.settings_object->flush_grid_statistics(); }),
      row<&app::tracer_settings>(S::tracer_settings, "tracer_settings", "",
          [](app& a, const char*) {
            // This row's section is "", so the tracer settings are built from the settings context
            // and the tracer list without a section name.
            int status = 0;
            a.tracer_settings = std::make_unique<tracer_ini_class>(status, a.diag, *a.settings,
                                                                   a.tracer_count, a.tracer_list);
            throw_on_status(status);
          },
          {  1,  0,  0,  0,  0,  0,  0,  0,  0,  0,  9,  1}),
      row<&app::superposition>(S::superposition, "superposition", "RegionalSuperposition",
          [](app& a, const char* section) {
            // Throws its own errors.
            a.superposition = std::make_unique<RegionalSuperposition>(
                a.diag, &a.registry, a.registry_size, section, &a.store, *a.settings);
          },
          {  2,  0,  0,  0,  0,  2,  2,  1,  6,  0,  6, 12},
          nullptr, &flush_module<&app::superposition>),
      row<&app::precipitation_correction>(
          S::precipitation_correction, "precipitation_correction", "",
          [](app& a, const char*) {
            // This row's section is "" as well, so the constructor gets the meteorological inputs
            // and names instead of a section.
            int status = 0;
            const settings_context& s = *a.settings;
            a.precipitation_correction = std::make_unique<precicorrclass>(
                status, a.diag, &a.meteo_inputs, &s.meteo_names, s.meteo_count, &a.store, s);
            throw_on_status(status);
          },
          {  3,  0,  0,  0,  0,  0,  0,  0,  0,  0,  7, 13}),
      row<&app::radiation_correction>(
          S::radiation_correction, "radiation_correction", "radiation_correction",
          [](app& a, const char* section) { a.build_module(a.radiation_correction, section); },
          {  4,  1,  0,  0,  1,  1,  1,  0,  0,  0,  5, 11},
          &module_time_step<&app::radiation_correction>,
          &flush_module<&app::radiation_correction>),
      row<&app::evapotranspiration>(
          S::evapotranspiration, "evapotranspiration", "evapotranspiration",
          [](app& a, const char* section) { a.build_module(a.evapotranspiration, section); },
          {  5,  2,  4,  3,  2,  3,  3,  2,  0,  0,  4, 10},
          [](app& a, const model_date& t, int call) {
            // Potential evapotranspiration before irrigation, snow evaporation
            // after it.
            if (call == 1)
              a.evapotranspiration->compute_potential_evapotranspiration(t.hour, t.day, t.month,
                                                                         t.year);
            else
              a.evapotranspiration->compute_snow_evaporation(t.hour, t.day, t.month, t.year);
          },
          &flush_module<&app::evapotranspiration>),
      row<&app::snow>(S::snow, "snow", "snow_model",
          [](app& a, const char* section) { a.build_module(a.snow, section); },
          {  6,  5,  0,  0,  3,  4,  4,  3,  1,  0,  3,  9},
          &module_time_step<&app::snow>, &flush_module<&app::snow>),
      row<&app::interception>(S::interception, "interception", "interception_model",
          [](app& a, const char* section) { a.build_module(a.interception, section); },
          {  7,  6,  0,  0,  4,  5,  5,  4,  2,  0,  1,  8},
          &module_time_step<&app::interception>, &flush_module<&app::interception>),
      row<&app::silting_up>(S::silting_up, "silting_up", "SiltingUpModel",
          [](app& a, const char* section) { a.build_module(a.silting_up, section); },
          {  8,  7,  0,  0,  0,  6,  6,  6,  3,  3,  0,  5},
          &module_time_step<&app::silting_up>, &flush_module<&app::silting_up>),
      row<&app::unsat>(S::unsat, "unsat", "unsatzon_model",
          [](app& a, const char* section) { a.build_module(a.unsat, section, a.substeps); },
          {  9,  0,  0,  1,  5,  8,  8,  7,  0,  2,  0,  7},
          nullptr, &flush_module<&app::unsat>),
      row<&app::surface_routing>(
          S::surface_routing, "surface_routing", "SurfaceRoutingModel",
          [](app& a, const char* section) {
            a.build_module(a.surface_routing, section, a.substeps);
          },
          { 10,  0,  0,  2,  0,  9,  9,  8,  0,  4,  0,  6},
          nullptr, &flush_module<&app::surface_routing>),
      row<&app::irrigation>(S::irrigation, "irrigation", "irrigation",
          [](app& a, const char* section) {
            // Irrigation, groundwater and routing count the subbasins of the
            // unsaturated zone.
            a.unsat_zone_table = a.unsat->get_zone_table();
            // Unsat must already be built when this runs. Its set_up position 9 comes before
            // irrigation at 11, and the zone table stored here is read again by groundwater (12)
            // and routing (13).
            a.build_module(a.irrigation, section, a.unsat_zone_table);
          },
          { 11,  3,  0,  0,  6,  7,  7,  5,  4,  0,  2,  4},
          &module_time_step<&app::irrigation>, &flush_module<&app::irrigation>),
      row<&app::groundwater>(S::groundwater, "groundwater", "groundwater_flow",
          [](app& a, const char* section) {
            // This relies on irrigation's build (set_up 11) having filled unsat_zone_table before
            // groundwater at 12.
            a.build_module(a.groundwater, section, a.substeps, a.unsat_zone_table);
          },
          { 12,  0,  0,  4,  7, 10, 10,  9,  5,  0,  8,  3},
          nullptr, &flush_module<&app::groundwater>),
      row<&app::routing>(S::routing, "routing", "routing_model",
          [](app& a, const char* section) {
            // Routing also asks unsat directly for its read grid, which again depends on unsat's
            // earlier set-up position.
            a.build_module(a.routing, section, a.tracer_count, a.tracer_list, a.unsat_zone_table,
                           a.unsat->get_readgrid());
          },
          { 13,  0,  0,  0,  8, 11, 11, 10,  0,  1,  0,  2},
          nullptr, &flush_module<&app::routing>),
      row<&app::special_output>(S::special_output, "special_output", "special_output",
          [](app& a, const char* section) {
            a.build_module(a.special_output, section, a.substeps);
          },
          { 14,  0,  0,  5,  0, 13, 13, 11,  0,  0, 10, 14},
          nullptr, &flush_module<&app::special_output>),
  };
  // clang-format on
  return table;
}

// For example, the final_flush column gives superposition 1, evapotranspiration 2, snow 3,
// interception 4, irrigation 5, and so on up to settings_object 12. Radiation_correction and
// tracer_settings are at 0, so they drop out.
std::vector<const module_row*> walk(const module_table_rows& table, int module_row::*column) {
  std::vector<const module_row*> rows;
  // The result points into table, which must outlive it. The static table returned by module_table
  // does.
  for (const module_row& r : table)
    if (r.*column > 0) rows.push_back(&r);
  // With stable_sort, rows with equal positions keep their table order.
  std::stable_sort(rows.begin(), rows.end(),
                   [column](const module_row* a, const module_row* b) {
                     return a->*column < b->*column;
                   });
  return rows;
}

// Traced on the static table, the step and step_again columns give this order:
// radiation_correction 1, evapotranspiration call 1 at 2, irrigation 3, evapotranspiration call 2
// at 4, snow 5, interception 6, silting_up 7. That puts potential evapotranspiration before
// irrigation and snow evaporation after it.
std::vector<module_call> step_walk(const module_table_rows& table, bool interception_before_snow) {
  std::vector<std::pair<int, module_call>> calls;
  for (const module_row& r : table) {
    // The second number of each entry becomes the call argument of step_part, where 1 is the first
    // part and 2 is step_again's part.
    if (r.step > 0) calls.push_back({r.step, {&r, 1}});
    if (r.step_again > 0) calls.push_back({r.step_again, {&r, 2}});
  }
  // Equal positions keep their push order, which is the table's row order with a row's call 1
  // before its call 2.
  std::stable_sort(calls.begin(), calls.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<module_call> order;
  for (const auto& entry : calls) order.push_back(entry.second);
  // Find_if finds the first entry of each slot. Snow and interception have no step_again, so each
  // appears once. The swap therefore exchanges just their two entries: 5 and 6 become
  // interception, then snow.
  if (interception_before_snow) {
    const auto at = [&order](module_slot slot) {
      return std::find_if(order.begin(), order.end(),
                          [slot](const module_call& c) { return c.row->slot == slot; });
    };
    const auto snow = at(module_slot::snow);
    const auto interception = at(module_slot::interception);
    // The swap happens only when both entries are present, so a table without one of them keeps
    // its order.
    if (snow != order.end() && interception != order.end()) std::iter_swap(snow, interception);
  }
  return order;
}
