/*
 * Runs the program as a black box in a scratch folder and prepares that folder's inputs. A
 * cli_workdir makes its own temporary folder and removes it on destruction. run_velmo builds the
 * command through velmo_command, adds an input redirect and merges standard error into standard
 * output, then hands it to run_shell, which gathers the output and exit status. The example
 * copiers fill the folder with grids and station files, write a speed file and return the control
 * text for the caller to edit and write.
 */
#include "support/cli_support.h"

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "support/sanitizer_runtime.h"

// Each single quote closes the quoting, adds an escaped quote and reopens it: it's becomes
// 'it'\''s', so any text passes as one shell word.
std::string shell_quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  return quoted + "'";
}

cli_workdir::cli_workdir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "velmo_cli_XXXXXX").string();
  // mkdtemp fills in the XXXXXX of the writable buffer in place; throwing means no object ever
  // exists without its folder.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

cli_workdir::~cli_workdir() {
  // The error_code form keeps the destructor from throwing; a folder that cannot be removed is
  // left behind.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void cli_workdir::write(const std::string& name, const std::string& text) const {
  std::ofstream f(file(name), std::ios::binary);
  f << text;
}

std::string cli_workdir::read(const std::string& name) const {
  std::ifstream f(file(name), std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

bool cli_workdir::exists(const std::string& name) const {
  return std::filesystem::exists(file(name));
}

std::string cli_workdir::velmo_command(int np, const std::vector<std::string>& args,
                                       int threads) const {
  // The cd comes first so that every relative file of the run, including the .stdin redirect added
  // later, resolves inside the working folder.
  std::string command = "cd " + shell_quote(path_) + " && ";
  command += "OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 OMP_NUM_THREADS=" +
             std::to_string(threads) + " ";
  // With np 0 the binary runs directly, without mpirun; otherwise mpirun is limited to the self
  // and shared-memory transports.
  if (np > 0)
    command += std::string(VELMO_MPIRUN) +
               " --oversubscribe --bind-to none --mca btl self,vader -np " + std::to_string(np) +
               " ";
  command += shell_quote(VELMO_BINARY);
  for (const auto& a : args) command += " " + shell_quote(a);
  return command;
}

run_result cli_workdir::run_velmo(int np, const std::vector<std::string>& args,
                                  const std::string& stdin_text, int threads) const {
  std::string command = velmo_command(np, args, threads);
  // With no input text the program reads /dev/null, so a run that asks for input ends instead of
  // waiting.
  if (!stdin_text.empty()) {
    write(".stdin", stdin_text);
    command += " < .stdin";
  } else {
    command += " < /dev/null";
  }
  command += " 2>&1";
  return run_shell(command);
}

run_result run_shell(const std::string& command) {
  run_result result;
  FILE* pipe = popen(command.c_str(), "r");
  // When popen fails, the result keeps its default status of -1 and empty output.
  if (pipe == nullptr) return result;
  std::array<char, 4096> buf{};
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), pipe)) > 0) result.output.append(buf.data(), n);
  const int raw = pclose(pipe);
  // A run ended by a signal gets 128 plus the signal number, so SIGKILL (9) gives 137, as a shell
  // reports it.
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  return result;
}

std::string signal_hold_env(const std::string& held_file, int signal_number, int held_rank,
                            const std::string& note_file) {
  std::string preload = VELMO_SIGNAL_HOLD;
  const std::string asan = sanitizer_runtime();
  // The sanitizer runtime is placed before the hold library, since AddressSanitizer requires its
  // runtime to come first in the preload list.
  if (!asan.empty()) preload = asan + ":" + preload;
  return "env LD_PRELOAD=" + shell_quote(preload) + " VELMO_HOLD_FILE=" + shell_quote(held_file) +
         " VELMO_HOLD_SIGNAL=" + std::to_string(signal_number) +
         " VELMO_HOLD_RANK=" + std::to_string(held_rank) +
         " VELMO_HOLD_NOTE=" + shell_quote(note_file);
}

bool depends_on_process_count(const std::string& name) {
  // rfind from position 0 works as a prefix test, matching every storage.ste_<rank>.
  return name == "MPIRegions_0" || name.rfind("storage.ste_", 0) == 0 ||
         name == ".storage.ste.velmo_state";
}

void copy_example_basin(const cli_workdir& dir) {
  namespace fs = std::filesystem;
  const fs::path source = fs::path(VELMO_EXAMPLES) / "basin";
  for (const auto& item : fs::directory_iterator(source)) {
    if (item.is_regular_file())
      fs::copy_file(item.path(), fs::path(dir.path()) / item.path().filename(),
                    fs::copy_options::overwrite_existing);
  }
  fs::create_directories(fs::path(dir.path()) / "output");
}

std::string copy_alpine_example(const cli_workdir& dir, int end_day, int end_month,
                                int end_year) {
  namespace fs = std::filesystem;
  const fs::path example = fs::path(VELMO_EXAMPLES) / "alpine";
  for (const auto& item : fs::directory_iterator(example)) {
    const std::string ext = item.path().extension().string();
    // copy_file without options throws when the target exists, so this needs a folder that does
    // not yet hold these files.
    if (ext == ".asc" || ext == ".dat" || ext == ".ctl")
      fs::copy_file(item.path(), fs::path(dir.path()) / item.path().filename());
  }
  fs::create_directory(dir.file("output"));
  dir.write("MpiSpeedFactor.dat", "1\n1\n1\n");
  std::string control = dir.read("alpine.ctl");
  const std::pair<std::string, std::string> ends[] = {
      {"$set $endday = 31\n", "$set $endday = " + std::to_string(end_day) + "\n"},
      {"$set $endmonth = 12\n", "$set $endmonth = " + std::to_string(end_month) + "\n"},
      {"$set $endyear = 2003\n", "$set $endyear = " + std::to_string(end_year) + "\n"}};
  for (const auto& [from, to] : ends) {
    const size_t at = control.find(from);
    // Each default end line must be present word for word; a changed example throws instead of
    // silently running to its own end date.
    if (at == std::string::npos)
      throw std::runtime_error("the alpine control file no longer holds " + from);
    control.replace(at, from.size(), to);
  }
  return control;
}

std::string copy_example_inputs(const cli_workdir& dir, const std::string& example,
                                int processes) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::path(VELMO_EXAMPLES) / example;
  for (const auto& item : fs::directory_iterator(folder)) {
    const std::string ext = item.path().extension().string();
    const fs::path target = dir.file(item.path().filename().string());
    // An existing target is kept, so a file the caller prepared beforehand wins over the example's
    // copy.
    if ((ext == ".asc" || ext == ".dat") && !fs::exists(target)) fs::copy_file(item.path(), target);
  }
  std::string speeds;
  // One line of 1 per process, for example three lines for three processes.
  for (int p = 0; p < processes; ++p) speeds += "1\n";
  dir.write("MpiSpeedFactor.dat", speeds);
  std::ifstream in(folder / (example + ".ctl"));
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> temporaries_in(const std::string& folder) {
  std::vector<std::string> found;
  for (const auto& item : std::filesystem::directory_iterator(folder))
    if (item.path().filename().string().ends_with(".tmp"))
      found.push_back(item.path().filename().string());
  return found;
}
