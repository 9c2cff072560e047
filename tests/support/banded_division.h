// A side x side grid of four zones in row bands, divided among the processes
// of the run as the settings object divides it, for the benchmarks of the
// transfers between processes (header-only: the benchmarks do not link the
// test support library).
#pragma once

#include <mpi.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "modelbase/gridstore.h"
#include "modelbase/modelobject.h"
#include "settings/mpidivision.h"
#include "settings/zonetable.h"

// A scratch working folder that process 0 makes with a speed file, so that
// no speed measurement runs; every process works there while it lives, and
// process 0 removes it at the end.
class speed_file_folder {
 public:
  explicit speed_file_folder(int rank) : rank_(rank) {
    if (rank_ == 0) {
      std::string pattern =
          (std::filesystem::temp_directory_path() / "velmo_bench_XXXXXX").string();
      if (mkdtemp(pattern.data()) != nullptr) pattern.copy(name_, sizeof name_ - 1);
      std::ofstream(std::string(name_) + "/" + SPEED_FILE_NAME) << "1\n";
    }
    MPI_Bcast(name_, sizeof name_, MPI_CHAR, 0, MPI_COMM_WORLD);
    std::filesystem::current_path(name_);
  }
  ~speed_file_folder() {
    std::filesystem::current_path(previous_);
    MPI_Barrier(MPI_COMM_WORLD);
    if (rank_ == 0) {
      std::error_code ignored;
      std::filesystem::remove_all(name_, ignored);
    }
  }
  speed_file_folder(const speed_file_folder&) = delete;
  speed_file_folder& operator=(const speed_file_folder&) = delete;

 private:
  int rank_;
  char name_[256] = {0};
  std::filesystem::path previous_ = std::filesystem::current_path();
};

// A model object over the whole grid until adopt gives it its band.
class banded_object : public modelobject {
 public:
  banded_object(DiagStream& stream, grid_store& shared, int side, const char* object_name)
      : modelobject(&stream, "") {
    name = object_name;
    ncols = side;
    nrows = side;
    first_row = 1;
    last_row = side;
    cellsize = 100;
    set_grid_store(&shared);
  }
  void adopt(int band_first, int band_last, const mpi_division& d, std::vector<row_strip>* spans,
             const std::vector<halo_run>* send, const std::vector<halo_run>* receive) {
    first_row = band_first;
    last_row = band_last;
    mpi_regions = &d.regions;
    mpi_helper = &d.helper;
    strips = spans;
    halo_send = send;
    halo_receive = receive;
  }
};

// The zone of a cell: four bands of rows.
inline double banded_zone(int row, int side) { return 1 + (row - 1) * 4 / side; }

// Process 0 registers the whole zone grid, then the grid is divided, its
// zones ranked and the object given its band (the whole grid on process 0,
// the own rows with their halo rows elsewhere) and the division. Throws the
// integer code of a failed step.
struct banded_division {
  banded_division(banded_object& object, int rank, int side) {
    if (rank == 0) {
      zone = object.matrix(1, side, 1, side, 0);
      for (int r = 1; r <= side; ++r)
        for (int c = 1; c <= side; ++c) zone[r][c] = banded_zone(r, side);
      object.register_grid(1, "zones.asc", &zone, nullptr, 0, "zonegrid", 0, 1, side);
    }
  }
  // The division itself, apart from the constructor, so that a failure of
  // it is caught where the caller reports it.
  void divide(banded_object& object, grid_store& store, int rank, int side) {
    division.create_mpi_regions(object, side, side, NODATA, cells, send, receive, own_first,
                                own_last);
    zones.rank_zone_grid(object, store, nullptr, side, side, NODATA, 100.0, own_first, own_last);
    band_first = rank == 0 ? 1 : division.held_first_row();
    band_last = rank == 0 ? side : division.held_last_row();
    object.adopt(band_first, band_last, division, &zones.strips, &send, &receive);
  }

  grid_matrix zone;  // process 0: the whole zone grid
  mpi_division division;
  zone_table zones;
  std::vector<int64_t> cells;
  std::vector<halo_run> send, receive;
  int own_first = 0, own_last = 0;
  int band_first = 0, band_last = 0;
};
