/*
 * Each path takes its value from a build macro, so only this object changes when the folders do.
 */
#include "support/build_paths.h"

const char* const velmo_binary_path = VELMO_BINARY_PATH;
const char* const velmo_mpirun_path = VELMO_MPIRUN_PATH;
const char* const velmo_test_data_path = VELMO_TEST_DATA_PATH;
const char* const velmo_examples_path = VELMO_EXAMPLES_PATH;
const char* const velmo_signal_hold_path = VELMO_SIGNAL_HOLD_PATH;
