// The kept directory listings' rules over a directory reader of the test's
// own: the order in which names match, short names, erased entries, what a
// directory that cannot be read leaves, and the bounds of the listings kept.
#include "platform/directory_listings.h"

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace {

// A directory as the test's reader gives it: each entry's name and short
// name ("" for none), or a state other than present.
struct FakeDirectory {
  std::vector<std::pair<std::string, std::string>> entries;
  ListingState state = kListingPresent;
};

ListingState readFake(void* context, ListingBuilder* builder) {
  const FakeDirectory& directory = *static_cast<const FakeDirectory*>(context);
  uint32_t index = 0;
  for (const auto& entry : directory.entries) {
    if (!builder->add(entry.first.c_str(), entry.second.c_str(), &index)) break;
    ++index;
  }
  return directory.state;
}

// Memory that refuses every block once limit blocks have been given.
size_t blocksGiven = 0;
size_t blockLimit = static_cast<size_t>(-1);

void* resizeBlock(void* block, uint32_t size) {
  if (blocksGiven >= blockLimit) return nullptr;
  ++blocksGiven;
  return realloc(block, size);
}

const ListingMemory kMemory = {resizeBlock, free};

class DirectoryListingsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    listings_.dropAll();
    blockLimit = static_cast<size_t>(-1);
  }

  Listing* read(const std::string& key, const FakeDirectory& directory) {
    return listings_.read(key.data(), static_cast<uint32_t>(key.size()), readFake,
                          const_cast<FakeDirectory*>(&directory));
  }
  bool kept(const std::string& key) {
    return listings_.find(key.data(), static_cast<uint32_t>(key.size())) != nullptr;
  }
  // The name that stands for name, or "missing".
  static std::string found(const Listing* listing, const char* name) {
    uint32_t id = listing->find(name, static_cast<uint32_t>(strlen(name)));
    return id == kNotListed ? "missing" : listing->text(id);
  }

  DirectoryListings listings_{&kMemory, sizeof(uint32_t)};  // facts: the entry's index
};

TEST_F(DirectoryListingsTest, ExactSpellingFirstThenFirstInByteOrderShortNamesToo) {
  FakeDirectory directory;
  directory.entries = {{"readme.txt", ""}, {"Readme.TXT", ""},
                       {"README.txt", ""}, {"Long File Name.zip", "LONGFI~1.ZIP"},
                       {".", ""},          {"..", ""},
                       {"b", ""}};
  Listing* listing = read("D", directory);
  ASSERT_NE(listing, nullptr);
  ASSERT_EQ(listing->state(), kListingPresent);
  struct Case {
    const char* name;
    const char* expected;
  } cases[] = {
      {"README.TXT", "README.txt"},  // the first in byte order
      {"readme.txt", "readme.txt"},  // the exact spelling before it
      {"Readme.TXT", "Readme.TXT"},
      {"long file name.ZIP", "Long File Name.zip"},
      {"longfi~1.zip", "LONGFI~1.ZIP"},
      {"B", "b"},
      {".", "missing"},  // "." and ".." are not listed
      {"..", "missing"},
      {"README.TX", "missing"},
  };
  for (const Case& c : cases) EXPECT_EQ(found(listing, c.name), c.expected) << c.name;
  uint32_t index = 0;
  memcpy(&index, listing->facts(listing->find("LONGFI~1.ZIP", 12)), sizeof(index));
  EXPECT_EQ(index, 3u);
}

TEST_F(DirectoryListingsTest, AnErasedEntryIsPassedOverByBothItsNames) {
  FakeDirectory directory;
  directory.entries = {{"OLD.ZIP", ""}, {"old.zip", ""}, {"Long Old.zip", "LONGOL~1.ZIP"}};
  Listing* listing = read("D", directory);
  listing->erase(listing->find("old.ZIP", 7));
  EXPECT_EQ(found(listing, "old.ZIP"), "old.zip");
  listing->erase(listing->find("old.ZIP", 7));
  EXPECT_EQ(found(listing, "old.ZIP"), "missing");
  listing->erase(listing->find("LONGOL~1.ZIP", 12));
  EXPECT_EQ(found(listing, "Long Old.zip"), "missing");
}

TEST_F(DirectoryListingsTest, ADirectoryNotReadWholeHoldsNoNames) {
  FakeDirectory absent;
  absent.state = kListingAbsent;
  FakeDirectory unreadable;
  unreadable.entries = {{"a", ""}};
  unreadable.state = kListingUnreadable;
  FakeDirectory big;
  for (int i = 0; i < 1000; ++i) big.entries.push_back({"n" + std::to_string(i), ""});
  EXPECT_EQ(read("A", absent)->state(), kListingAbsent);
  EXPECT_EQ(found(read("U", unreadable), "a"), "missing");
  EXPECT_EQ(listings_.find("U", 1)->state(), kListingUnreadable);
  uint32_t whole = listings_.listingsRead();
  blockLimit = blocksGiven + 4;  // the key and the first blocks: the 257th entry finds no room
  Listing* cut = read("B", big);
  EXPECT_EQ(cut->state(), kListingUnreadable);
  EXPECT_EQ(found(cut, "n0"), "missing");
  EXPECT_EQ(listings_.listingsRead(), whole);
}

TEST_F(DirectoryListingsTest, PastEitherBoundTheListingsReadLongestAgoGo) {
  FakeDirectory small;
  small.entries = {{"f", ""}};
  for (uint32_t i = 0; i < kMaxListings; ++i) read("d" + std::to_string(i), small);
  EXPECT_TRUE(kept("d0"));
  Listing* again = listings_.find("d1", 2);
  uint32_t stamp = again->stamp();
  read("d" + std::to_string(kMaxListings), small);  // one more: d0 goes
  EXPECT_FALSE(kept("d0"));
  EXPECT_TRUE(kept("d1"));
  EXPECT_EQ(again->stamp(), stamp);
  read("d1", small);  // read again: the same directory, a new reading
  EXPECT_NE(listings_.find("d1", 2)->stamp(), stamp);
  listings_.dropAll();

  FakeDirectory many;
  for (uint32_t i = 0; i < kMaxListedNames / 2; ++i)
    many.entries.push_back({std::to_string(i), ""});
  FakeDirectory more = many;
  more.entries.insert(more.entries.end(), many.entries.begin(), many.entries.end());
  more.entries.push_back({"x", ""});
  read("A", many);
  read("B", many);
  EXPECT_TRUE(kept("A"));  // exactly at the bound
  read("C", small);        // past it: A goes
  EXPECT_FALSE(kept("A"));
  EXPECT_TRUE(kept("B"));
  read("D", more);  // more than the bound alone: the newest stays
  EXPECT_FALSE(kept("B"));
  EXPECT_FALSE(kept("C"));
  EXPECT_EQ(found(listings_.find("D", 1), "x"), "x");
}

}  // namespace
