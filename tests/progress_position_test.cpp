// The bar that the terminal and GTK windows draw behaves like the Windows
// progress bar control: it starts over once a step takes it past the maximum
// (the range carries only 16 bits of the file count).
#include <gtest/gtest.h>

#include "app/progress_window.h"

namespace tovik {
namespace {

TEST(ProgressPosition, StartsOverPastTheMaximum) {
    ProgressPosition p;
    p.set_range(3);
    std::vector<unsigned> seen;
    for (int i = 0; i < 5; ++i) {
        p.advance();
        seen.push_back(p.position);
    }
    EXPECT_EQ(seen, (std::vector<unsigned>{1, 2, 3, 1, 2}));
    EXPECT_DOUBLE_EQ(p.fraction(), 2.0 / 3.0);
    p.set_range(10);
    EXPECT_EQ(p.position, 0u) << "a new range starts empty";
}

TEST(ProgressPosition, ZeroMaximumShowsAnEmptyBar) {
    // 65,536 files give the range 0.
    ProgressPosition p;
    p.set_range(0);
    p.advance();
    p.advance();
    EXPECT_EQ(p.fraction(), 0.0);
}

}  // namespace
}  // namespace tovik
