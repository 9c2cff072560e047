// The channel routing's section "[routing_model]" of the storage content
// file: written first at the end of a run (the file is truncated), read at
// the end of the set-up unless readgrid is 0, 2 or 4; every reach writes and
// reads its own part in reach order.
#include <cerrno>
#include <cstdio>

#include "modelbase/diagstream.h"
#include "routing/abfluss.h"
#include "submodel/storage_content_file.h"

namespace {

constexpr const char* SECTION = "routing_model";
constexpr const char* DEFAULT_STATE_FILE = "storage.ftz";

}  // namespace

void abflussmodellklasse::read_state(const std::string* storage_file, int readgrid_in) {
  if (flow_control == 0) return;
  storage_name_kept = storage_file != nullptr;
  if (storage_name_kept) storage_file_name = *storage_file;
  if (!storage_name_kept || readgrid_in == 0 || readgrid_in == 2 || readgrid_in == 4) return;
  const std::string path = storage_content_file_path(input_directory, storage_file_name);
  owned_file file(open_storage_content_file(*diag, path));
  if (file == nullptr) fail_fatal(*diag, 64, "error opening storage content file ", path);
  state_reader in(*diag, file.get(), path, SECTION);
  if (!in.find_section())
    fail_fatal(*diag, 71, "error looking for the section ", SECTION, " in ", path);
  routingclass::river_flow_lines differing;
  for (int i = 1; i <= reach_count(); ++i) {
    const routingclass::river_flow_lines part = reach(i).read_state(in);
    differing.missing += part.missing;
    differing.unused += part.unused;
  }
  // The river flows of the channels exist only with the groundwater model;
  // a state from a run without it (a spin-up runs none) still carries every
  // storage of the channels.
  river_flows_missing = differing.missing > 0;
  if (river_flows_missing)
    diag_entry(*diag, "INFO: the section [routing_model] of ", path,
               " holds no river flows of the channels (the run that wrote it had no "
               "groundwater model): they start from the initial routing");
  if (differing.unused > 0)
    diag_entry(*diag, "INFO: the river flows of the channels in the section [routing_model] of ",
               path, " are not read: this run has no groundwater model");
}

void abflussmodellklasse::write_state() {
  const std::string path = storage_content_file_path(
      output_directory, storage_name_kept ? storage_file_name : DEFAULT_STATE_FILE);
  const section_outcome outcome =
      files().storage_content_files().write_section(path, false, [this](std::FILE* f) {
        std::fprintf(f, "[routing_model]\n");
        for (int i = 1; i <= reach_count(); ++i) reach(i).write_state(f);
        std::fprintf(f, "\n");
      });
  if (outcome.at == section_outcome::step::not_opened) {
    // The accent is the byte 0xB4 (Latin-1) of the original messages.
    if (storage_name_kept)
      diag_entry(*diag, "WARNING: couldn\xb4t open file \"", path,
                 "\" \n(model version doesn\xb4t support this feature or write access error)");
    else
      diag_entry(*diag, "WARNING: couldn\xb4t open file ", path,
                 " \n(no filename was given or model version \ndoesn\xb4t support this feature "
                 "or the current user has no write access)");
    return;
  }
  if (outcome.at == section_outcome::step::not_written) {
    diag_entry(*diag, "WARNING: error writing the section [routing_model] to ", path,
               errno_text(outcome.error));
    return;
  }
  storage_written = true;
}
