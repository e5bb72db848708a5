// init_test.cpp -- the version-to-variant rule of package entry.
#include <gtest/gtest.h>

#include "vokInt.h"

// Every row of the rule: major.minor.patch and release type -> variant.
TEST(PatchVariant, EveryRowOfTheTable) {
    struct Row { int major, minor, patch, type, variant; };
    // Rows sit on both sides of each change of variant. The release type decides at 8.3.2, where
    // alpha and beta give 1 but the final release gives 2; 8.4.0 gives 2 even as an alpha. A major
    // version below 8 gives -1.
    const Row rows[] = {
        {7, 6, 0, TCL_FINAL_RELEASE, -1},
        {8, 0, 5, TCL_FINAL_RELEASE, 0},
        {8, 1, 0, TCL_BETA_RELEASE, 0},
        {8, 2, 3, TCL_FINAL_RELEASE, 1},
        {8, 3, 0, TCL_FINAL_RELEASE, 1},
        {8, 3, 1, TCL_FINAL_RELEASE, 1},
        {8, 3, 2, TCL_BETA_RELEASE, 1},
        {8, 3, 2, TCL_ALPHA_RELEASE, 1},
        {8, 3, 2, TCL_FINAL_RELEASE, 2},
        {8, 3, 5, TCL_FINAL_RELEASE, 2},
        {8, 4, 0, TCL_ALPHA_RELEASE, 2},
        {8, 6, 13, TCL_FINAL_RELEASE, 2},
        {9, 0, 0, TCL_BETA_RELEASE, 2},
        {9, 1, 2, TCL_FINAL_RELEASE, 2},
    };
    for (const Row &r : rows) {
        // The row is printed on failure, since the loop shares one expectation.
        EXPECT_EQ(VokPatchVariant(r.major, r.minor, r.patch, r.type), r.variant)
            << r.major << "." << r.minor << "." << r.patch << " type " << r.type;
    }
}
