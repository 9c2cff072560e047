// The unsaturated zone's section "[unsatzon_model]" of the storage content
// file: the subbasin parameters, which a later run only compares with its
// control file, and the tracer blocks of the travel-time zones and linear
// storages, which it takes over.
#include <cerrno>
#include <cstdio>

#include "modelbase/diagstream.h"
#include "soilwater/unsatzon.h"
#include "submodel/storage_content_file.h"

namespace {

// Names the section when seeking it and warning about it; write_state writes the header
// "[unsatzon_model]" as its own literal.
constexpr const char* SECTION = "unsatzon_model";

// The parameter lines in their order with their comments and labels.
struct parameter_line {
  // A pointer to a member, so one loop in write_state and one in read_state walk the same
  // parameter vectors in this table's order; the written lines and the reading steps both follow
  // it.
  const std::vector<double> subbasin_parameters::*values;
  const char* comment;
  // comment ends the written line after the values; label names the value in mismatch reports.
  const char* label;
};
constexpr parameter_line PARAMETER_LINES[] = {
    {&subbasin_parameters::kelsqd, "(kelsqd in min)\n", "m"},
    {&subbasin_parameters::kelsqi, "(kelsqi in min)\n", "kelsqi"},
    {&subbasin_parameters::drainage_density, "(drainage density)\n", "flussdichte"},
    {&subbasin_parameters::kelsqlat,
     "(inverse recession constant for baseflow [needed when using no groundwater model])\n",
     "kelsqlat"},
    {&subbasin_parameters::Q0, "(max. baseflow [needed when using no groundwater model])\n", "Q0"},
    {&subbasin_parameters::SnowRunoff_fraction, "(surface runoff fraction of snowmelt)\n",
     "SR_Anteil"},
};

// Gives 0.0 for an index past the end, so a short vector is written and compared as 0: with size
// 3, i = 3 gives 0.0.
double value_at(const std::vector<double>& v, int i) {
  return static_cast<size_t>(i) < v.size() ? v[static_cast<size_t>(i)] : 0.0;
}

}  // namespace

// Writer and reader share these pointers, so the tracer blocks are read back into the same queues
// and storages they were written from.
tracer_block_data unsatzonmodellklasse::state_blocks() {
  return tracer_block_data{&zone_queues, &flow_qdd, &flow_qii, own_zone_count, tracer_count};
}

void unsatzonmodellklasse::write_state(int append) {
  // The file the run read its state from is replaced in place, at the end
  // of the run, together with the rest of the state.
  const std::string path = storage_content_file_path(output_directory, params.storage_file_name);
  const section_outcome outcome =
      files().storage_content_files().write_section(path, append != 0, [this](std::FILE* f) {
        // Zones are numbered from 1 to n, and each loop below follows that numbering.
        const int n = own_zone_count;
        std::fprintf(f, "[unsatzon_model]\n%d (number of subasins)\n", n);
        for (int i = 1; i <= n; ++i)
          std::fprintf(f, "%.0f\t", own_zones[static_cast<size_t>(i)].code);
        std::fprintf(f, "(code)\n");
        for (const parameter_line& line : PARAMETER_LINES) {
          for (int i = 1; i <= n; ++i)
            std::fprintf(f, "%g ", value_at(params.subbasins.*line.values, i));
          std::fputs(line.comment, f);
        }
        // The tracer count stands before the blocks, and read_state takes it before
        // read_tracer_blocks.
        std::fprintf(f, "%d (number of tracers)\n", tracer_count);
        write_tracer_blocks(f, state_blocks());
        std::fprintf(f, "\n");
      });
  // The other modules' sections and the release still follow.
  if (outcome.at == section_outcome::step::not_opened) {
    diag_entry(*diag, "WARNING: the storage content file ", path,
               " could not be opened: the section [unsatzon_model] is not written",
               errno_text(outcome.error));
    return;
  }
  if (outcome.at == section_outcome::step::not_written) {
    diag_entry(*diag, "WARNING: error writing the section [unsatzon_model] to ", path,
               errno_text(outcome.error));
    return;
  }
  // Set only after the whole section has been written.
  storage_written = true;
}

void unsatzonmodellklasse::read_state() {
  const std::string path = storage_content_file_path(input_directory, params.storage_file_name);
  // Only process 0 warns, so the warning appears once.
  if (rank == 0)
    warn_state_beyond_run(*diag, input_directory, params.storage_file_name, rank, process_count,
                          SECTION);
  owned_file file(open_storage_content_file(*diag, path));
  if (file == nullptr) fail_fatal(*diag, 64, "error opening storage content file ", path);
  state_reader in(*diag, file.get(), path, SECTION);
  if (!in.find_section())
    fail_fatal(*diag, 71, "error locking for the section [unsatzon_model] in ", path);
  // check_state_value reads through state_in, which points to the local reader only while the
  // section is parsed; it is cleared on return and on an exception.
  state_in = &in;
  const state_mismatch mismatch = [this](const std::string& label, double c, double s) {
    fail_state_mismatch(label, c, s);
  };
  try {
    const int n = own_zone_count;
    read_state_count(in, "number of subbasins", n, mismatch);
    for (int i = 1; i <= n; ++i) {
      const int code = in.read_int("subbasin code");
      const int expected = static_cast<int>(own_zones[static_cast<size_t>(i)].code);
      // With stored 13 and own code 12.0, the mismatch reports 12 as the control value and 13 as
      // the stored one.
      if (code != expected) fail_state_mismatch("subbasin code", expected, code);
    }
    // Drops the "(code)" text that ends the codes line.
    in.skip_line();
    for (const parameter_line& line : PARAMETER_LINES) {
      for (int i = 1; i <= n; ++i)
        check_state_value(value_at(params.subbasins.*line.values, i), line.label);
      in.skip_line();
    }
    read_state_count(in, "number of tracers", tracer_count, mismatch);
    read_tracer_blocks(in, state_blocks(), mismatch);
  } catch (...) {
    state_in = nullptr;
    throw;
  }
  state_in = nullptr;
}

void unsatzonmodellklasse::check_state_value(double control_value, const std::string& label) {
  // Without an open reader, the check reports NODATA as the stored value.
  if (state_in == nullptr) fail_state_mismatch(label, control_value, NODATA);
  const double stored = state_in->read_double(label.c_str());
  if (state_value_differs(stored, control_value)) fail_state_mismatch(label, control_value, stored);
}

void unsatzonmodellklasse::fail_state_mismatch(const std::string& label, double control_value,
                                               double stored_value) {
  // Every mismatch found while reading ends in fail_state_value.
  fail_state_value(*diag, label, control_value, stored_value);
}
