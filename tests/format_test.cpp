#include <gtest/gtest.h>

#include "bid_format.h"

TEST(BidHeader, Formats640By48) {
    dots::BidHeader h;
    ASSERT_TRUE(dots::format_bid_header(640, 48, h));
    EXPECT_EQ(std::string(h.begin(), h.end()), std::string(" 640x  48 Bit Image Data     \r\n\x1a"));
}
