// korvex's process-wide tables (korvexmodel/korvex_install.h), installed before the first test
// runs: a test file whose code builds receiver chains or reads parameter formats includes this
// header, and links korvexmodel. One registration serves the whole test binary.
#pragma once

#include <gtest/gtest.h>

#include "korvexmodel/korvex_install.h"

namespace korvex_test {

class KorvexTables : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_EQ(korvex_install_tables(), 1); }
};

// gtest owns the environment.
inline ::testing::Environment *const kKorvexTables =
    ::testing::AddGlobalTestEnvironment(new KorvexTables);

}  // namespace korvex_test
