#include "utils/offered_buffer.hpp"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(OfferedBuffer, AFittingOfferIsTakenOnceAndOnlyInItsScope) {
  Bytes spare(1000, 9);
  const std::uint8_t* storage = spare.data();
  EXPECT_EQ(buffer_to_overwrite(1000), Bytes(1000, 0));  // nothing offered yet: new and zeroed
  {
    const OfferedBuffer offer(spare);
    const Bytes taken = buffer_to_overwrite(990);  // within an eighth of its room
    EXPECT_EQ(taken.data(), storage);
    EXPECT_EQ(taken.size(), 990u);
    EXPECT_TRUE(spare.empty());
    const Bytes next = buffer_to_overwrite(990);  // taken already: a new one
    EXPECT_NE(next.data(), storage);
    EXPECT_EQ(next, Bytes(990, 0));
  }
  Bytes other(1000, 9);
  const std::uint8_t* other_storage = other.data();
  {
    const OfferedBuffer offer(other);
    EXPECT_EQ(buffer_to_overwrite(500).size(), 500u);  // would hold twice its size: left alone
    EXPECT_EQ(other.data(), other_storage);
    {
      Bytes inner;
      const OfferedBuffer nested(inner);
      EXPECT_EQ(buffer_to_overwrite(1000), Bytes(1000, 0));
      EXPECT_EQ(other.data(), other_storage);
    }
    EXPECT_EQ(buffer_to_overwrite(1000).data(), other_storage);  // the outer offer is back
  }
  EXPECT_EQ(buffer_to_overwrite(1000), Bytes(1000, 0));
}

}  // namespace
}  // namespace qv
