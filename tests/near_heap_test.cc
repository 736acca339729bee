// The heap of KAD.COM over a stretch of host memory: blocks of whole
// paragraphs, the first free run that fits, released blocks reused and
// joined with the free paragraphs beside them, and releases of anything but a
// block in use refused.
#include "platform/dos/near_heap.h"

#include <gtest/gtest.h>
#include <stdint.h>

#include <vector>

namespace {

class NearHeapTest : public ::testing::Test {
 protected:
  // 64 paragraphs: the two bit maps take the last one, 63 are left.
  NearHeapTest() : arena_(size_t{64} * kParagraphSize, 0xA5) { nearHeapStart(arena_.data(), 64); }

  uint8_t* allocate(uint16_t paragraphs) {
    uint16_t largest = 0xFFFF;
    return nearHeapAllocate(paragraphs, &largest);
  }
  uint16_t paragraphOf(const uint8_t* block) const {
    return static_cast<uint16_t>((block - arena_.data()) / kParagraphSize);
  }

  std::vector<uint8_t> arena_;
};

TEST_F(NearHeapTest, BlocksFollowOneAnotherUntilTheRoomIsGone) {
  EXPECT_EQ(nearHeapParagraphs(), 63);
  uint8_t* a = allocate(10);
  uint8_t* b = allocate(0);  // taken as 1
  uint8_t* c = allocate(52);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(paragraphOf(a), 0);
  EXPECT_EQ(paragraphOf(b), 10);
  EXPECT_EQ(paragraphOf(c), 11);
  uint16_t largest = 0xFFFF;
  EXPECT_EQ(nearHeapAllocate(1, &largest), nullptr);
  EXPECT_EQ(largest, 0);
}

// The passes of a run: the index pass's buffer is released while the area
// table behind it stays, and the next pass's buffer of the same size takes
// its place; the released table joins the free runs on both of its sides.
TEST_F(NearHeapTest, ReleasedBlocksAreReusedAndJoined) {
  uint8_t* buffer = allocate(40);
  uint8_t* table = allocate(5);
  ASSERT_TRUE(nearHeapRelease(buffer));
  uint16_t largest = 0;
  EXPECT_EQ(nearHeapAllocate(41, &largest), nullptr);
  EXPECT_EQ(largest, 40);  // 40 before the table, 18 behind it
  EXPECT_EQ(allocate(40), buffer);

  ASSERT_TRUE(nearHeapRelease(buffer));
  ASSERT_TRUE(nearHeapRelease(table));
  EXPECT_EQ(allocate(63), buffer);
}

TEST_F(NearHeapTest, OnlyBlocksInUseAreReleased) {
  uint8_t* a = allocate(3);
  uint8_t* b = allocate(3);
  EXPECT_FALSE(nearHeapRelease(a + 1));                                        // inside a paragraph
  EXPECT_FALSE(nearHeapRelease(a + kParagraphSize));                           // inside the block
  EXPECT_FALSE(nearHeapRelease(arena_.data() + size_t{63} * kParagraphSize));  // the bit maps
  EXPECT_FALSE(nearHeapRelease(arena_.data() + arena_.size()));                // behind the heap
  EXPECT_TRUE(nearHeapRelease(a));
  EXPECT_FALSE(nearHeapRelease(a));  // already released
  // Releasing a left b whole.
  EXPECT_EQ(allocate(3), a);
  EXPECT_TRUE(nearHeapRelease(b));
  EXPECT_EQ(allocate(60), b);
}

}  // namespace
