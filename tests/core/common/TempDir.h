#pragma once
// The shared scratch folders under the names the core tests use.
#include "support/TestSupport.h"

namespace tessaline::testing {

using TempDir = tessaline::test::TempDir;
using tessaline::test::process_scratch_dir;

}  // namespace tessaline::testing
