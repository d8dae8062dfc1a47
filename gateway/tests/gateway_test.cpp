#include "host700.hpp"
#include <gtest/gtest.h>
TEST(Placeholder, Loads) {
    host700::Module m(PLUMEGRID_HOST700_MODULE);
    EXPECT_NE(m.entry(), nullptr);
}
