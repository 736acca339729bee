// The kept directory listings behind the file lookups of the Linux program
// and of kade.exe: one set of rules, each system bringing its directory
// reader and its memory.
//
// A directory is read once, when a lookup first needs its names, and its
// listing is kept for the run: a file that another program creates there
// later is not seen, and one that the program erases leaves it. A name is
// found as Windows finds it, ignoring ASCII case: the exact spelling first,
// then the first case-insensitive match in byte order; an entry's second
// (short) name finds it too. At most kMaxListings listings holding at most
// kMaxListedNames names in all are kept; past either bound the listings read
// longest ago are dropped (the newest one always stays) and their
// directories are read again when next needed.
//
// Each entry keeps what the system told of it as the directory was read, in
// bytes of the system's own form and size (the d_type of Linux; the
// attributes, size and last write of Windows).
//
// Freestanding: no allocation but through the caller's ListingMemory.
#ifndef KADE_PLATFORM_DIRECTORY_LISTINGS_H_
#define KADE_PLATFORM_DIRECTORY_LISTINGS_H_

#include <stdint.h>

const uint32_t kMaxListings = 64;
const uint32_t kMaxListedNames = 1000000;

// No name of a listing.
const uint32_t kNotListed = 0xFFFFFFFFu;

// The memory the listings live in.
struct ListingMemory {
  // A block of size bytes that holds what block held (as much as fits), or a
  // new block when block is null; null when there is no room, block kept.
  void* (*resize)(void* block, uint32_t size);
  // Gives a block back; a null block is nothing.
  void (*release)(void* block);
};

enum ListingState : uint8_t {
  kListingUnused = 0,
  kListingPresent,     // read: its names are listed
  kListingAbsent,      // no such directory: it holds nothing
  kListingUnreadable,  // could not be read whole: the system must answer
};

struct ListingEntry;
struct ListingSlot;

// One directory's names.
class Listing {
 public:
  ListingState state() const { return state_; }
  // Tells this reading of the directory from any other: a listing kept by
  // the caller is still the same while its stamp is.
  uint32_t stamp() const { return stamp_; }

  // The name (or short name) that stands for name: the exact spelling first,
  // then the first in byte order that equals it ignoring case; erased
  // entries are passed over. kNotListed when none does.
  uint32_t find(const char* name, uint32_t length) const;
  // The text of a name that find gave, NUL-terminated, and its length.
  const char* text(uint32_t id) const;
  uint32_t textLength(uint32_t id) const;
  // The facts of the entry the name belongs to, as the reader gave them.
  const void* facts(uint32_t id) const;
  // The program has erased the entry the name belongs to: find passes it
  // over from now on.
  void erase(uint32_t id);

 private:
  friend class DirectoryListings;
  friend class ListingBuilder;

  ListingEntry* entries_;
  char* names_;         // every name and short name, each followed by a NUL
  uint8_t* facts_;      // each entry's facts, factsSize_ bytes each
  ListingSlot* slots_;  // the names by their upper-cased spelling
  char* key_;           // the directory's key, followed by a NUL
  uint32_t keyLength_;
  uint32_t keyHash_;
  uint32_t count_;
  uint32_t entryRoom_;
  uint32_t factsRoom_;
  uint32_t factsSize_;
  uint32_t namesUsed_;
  uint32_t namesRoom_;
  uint32_t slotCount_;
  uint32_t stamp_;  // 0 while unused
  ListingState state_;
};

// Takes the entries of one directory as its reader gives them.
class ListingBuilder {
 public:
  // Adds an entry by its name and, when it has one, a second (short) name
  // (null or empty for none), with its facts (the listings' factsSize
  // bytes); "." and ".." are passed over. False when there is no room: the
  // reader stops, and the directory counts as unreadable.
  bool add(const char* name, const char* shortName, const void* facts);

 private:
  friend class DirectoryListings;
  ListingBuilder(Listing* listing, const ListingMemory* memory)
      : listing_(listing), memory_(memory), whole_(true) {}
  bool addText(const char* text, uint32_t* at, uint16_t* length);

  Listing* listing_;
  const ListingMemory* memory_;
  bool whole_;
};

// Reads one directory (as context tells the reader which) into builder:
// kListingPresent when every entry was given, kListingAbsent when there is
// no such directory, kListingUnreadable when it cannot be read.
typedef ListingState (*DirectoryReader)(void* context, ListingBuilder* builder);

// The kept listings of one process.
class DirectoryListings {
 public:
  // Listings in memory whose entries keep factsSize bytes of facts each.
  constexpr DirectoryListings(const ListingMemory* memory, uint32_t factsSize)
      : memory_(memory),
        factsSize_(factsSize),
        listings_(),
        last_(nullptr),
        stamps_(0),
        names_(0),
        read_(0) {}

  // The listing kept for the directory whose key is the length bytes at key
  // (the system's spelling that tells one directory from every other), or
  // null when none is kept.
  Listing* find(const char* key, uint32_t length);

  // Reads the directory of key with reader and keeps what it gave, in place
  // of any listing kept for key, dropping the listings read longest ago past
  // the bounds. Null only when there is no room for the key.
  Listing* read(const char* key, uint32_t length, DirectoryReader reader, void* context);

  // Drops one listing, or every one.
  void drop(Listing* listing);
  void dropAll();

  // How many directories have been read whole since the process began.
  uint32_t listingsRead() const { return read_; }

 private:
  Listing* oldest(const Listing* keep);
  void empty(Listing* listing);

  const ListingMemory* memory_;
  uint32_t factsSize_;
  Listing listings_[kMaxListings];
  Listing* last_;  // the listing find gave last, or null
  uint32_t stamps_;
  uint32_t names_;
  uint32_t read_;
};

#endif  // KADE_PLATFORM_DIRECTORY_LISTINGS_H_
