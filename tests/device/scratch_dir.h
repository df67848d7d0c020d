// The device tests' scratch folders come from the shared test support.
#ifndef ULVENOR_TESTS_DEVICE_SCRATCH_DIR_H_
#define ULVENOR_TESTS_DEVICE_SCRATCH_DIR_H_

#include "tests/support/scratch_dir.h"

using test_support::ScratchDir;

#endif  // ULVENOR_TESTS_DEVICE_SCRATCH_DIR_H_
