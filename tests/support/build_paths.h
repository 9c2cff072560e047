// Where this build keeps the program and mpirun, and where the checkout
// keeps the test data and the examples. The folders are compiled into
// build_paths.cpp alone: every other test object is then the same for any
// clone of the checkout, and a compiler cache serves it to a build anywhere.
#pragma once

extern const char* const velmo_binary_path;
extern const char* const velmo_mpirun_path;
extern const char* const velmo_test_data_path;
extern const char* const velmo_examples_path;
extern const char* const velmo_signal_hold_path;

#define VELMO_BINARY velmo_binary_path
#define VELMO_MPIRUN velmo_mpirun_path
#define VELMO_TEST_DATA velmo_test_data_path
#define VELMO_EXAMPLES velmo_examples_path
#define VELMO_SIGNAL_HOLD velmo_signal_hold_path
