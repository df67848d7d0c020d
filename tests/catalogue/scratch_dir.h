// The catalogue tests' scratch folders and file helpers come from the shared test support.
#ifndef ULVENOR_TESTS_CATALOGUE_SCRATCH_DIR_H_
#define ULVENOR_TESTS_CATALOGUE_SCRATCH_DIR_H_

#include "tests/support/scratch_dir.h"

namespace catalogue_test {
using test_support::ReadBytes;
using test_support::ScratchDir;
using test_support::WriteBytes;
}  // namespace catalogue_test

#endif  // ULVENOR_TESTS_CATALOGUE_SCRATCH_DIR_H_
