// Kept directory listings: each a hash table of its names by their
// upper-cased spelling (open addressing, at most half full), in blocks that
// grow by doubling; the listings themselves in one table of kMaxListings.
#include "platform/directory_listings.h"

#include "platform/text.h"

struct ListingEntry {
  uint32_t name;  // where the name begins in the listing's names
  uint32_t alt;   // and the short name, or kNotListed
  uint16_t nameLength;
  uint16_t altLength;
  bool erased;
};

// A place of the hash table: a name (entry * 2) or a short name (entry * 2 +
// 1), or kNotListed; and the name's hash, which most probes need alone.
struct ListingSlot {
  uint32_t id;
  uint32_t hash;
};

namespace {

// The largest block the listings ask for.
const uint32_t kMaxBlock = 0x7FFFFFFFu;

// Makes room for needed units of unit bytes in *block, which holds *room.
bool makeRoom(const ListingMemory* memory, void** block, uint32_t* room, uint32_t needed,
              uint32_t unit) {
  if (needed <= *room) return true;
  uint64_t grown = *room != 0 ? *room : 256;
  while (grown < needed) grown *= 2;
  if (grown * unit > kMaxBlock) return false;
  void* moved = memory->resize(*block, static_cast<uint32_t>(grown * unit));
  if (moved == nullptr) return false;
  *block = moved;
  *room = static_cast<uint32_t>(grown);
  return true;
}

// The byte compare, copy and length of the compiler, which every target
// that links the listings has (the C library of Linux and of Windows): the
// lookups compare a directory's key and a name each time.
int compareBytes(const char* a, const char* b, uint32_t length) {
  return __builtin_memcmp(a, b, length);
}

uint32_t textSize(const char* text) {
  return static_cast<uint32_t>(__builtin_strlen(text));
}

bool isDotName(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

}  // namespace

// ---- One listing.

const char* Listing::text(uint32_t id) const {
  const ListingEntry& e = entries_[id >> 1];
  return names_ + ((id & 1) != 0 ? e.alt : e.name);
}

uint32_t Listing::textLength(uint32_t id) const {
  const ListingEntry& e = entries_[id >> 1];
  return (id & 1) != 0 ? e.altLength : e.nameLength;
}

const void* Listing::facts(uint32_t id) const {
  return facts_ + static_cast<uint64_t>(id >> 1) * factsSize_;
}

void Listing::erase(uint32_t id) {
  entries_[id >> 1].erased = true;
}

uint32_t Listing::find(const char* name, uint32_t length) const {
  if (slotCount_ == 0) return kNotListed;
  uint32_t mask = slotCount_ - 1;
  uint32_t best = kNotListed;
  uint32_t hash = foldedHash(name, length);
  for (uint32_t j = hash & mask; slots_[j].id != kNotListed; j = (j + 1) & mask) {
    if (slots_[j].hash != hash) continue;
    uint32_t id = slots_[j].id;
    if (entries_[id >> 1].erased) continue;
    const char* candidate = text(id);
    if (textLength(id) != length || !equalFoldedBytes(candidate, name, length)) continue;
    if (compareBytes(candidate, name, length) == 0) return id;
    if (best == kNotListed || compareBytes(candidate, text(best), length) < 0) best = id;
  }
  return best;
}

// ---- Reading one.

bool ListingBuilder::addText(const char* text, uint32_t* at, uint16_t* length) {
  uint32_t size = textSize(text);
  if (size > 0xFFFF) return false;
  uint64_t needed = static_cast<uint64_t>(listing_->namesUsed_) + size + 1;
  if (needed > kMaxBlock) return false;
  if (!makeRoom(memory_, reinterpret_cast<void**>(&listing_->names_), &listing_->namesRoom_,
                static_cast<uint32_t>(needed), 1)) {
    return false;
  }
  *at = listing_->namesUsed_;
  *length = static_cast<uint16_t>(size);
  __builtin_memcpy(listing_->names_ + listing_->namesUsed_, text, size + 1);
  listing_->namesUsed_ = static_cast<uint32_t>(needed);
  return true;
}

bool ListingBuilder::add(const char* name, const char* shortName, const void* facts) {
  if (!whole_) return false;
  if (isDotName(name)) return true;
  Listing* l = listing_;
  whole_ = l->count_ < 0x7FFFFFFFu &&
           makeRoom(memory_, reinterpret_cast<void**>(&l->entries_), &l->entryRoom_, l->count_ + 1,
                    sizeof(ListingEntry)) &&
           (l->factsSize_ == 0 || makeRoom(memory_, reinterpret_cast<void**>(&l->facts_),
                                           &l->factsRoom_, l->count_ + 1, l->factsSize_));
  if (!whole_) return false;
  ListingEntry& e = l->entries_[l->count_];
  e.alt = kNotListed;
  e.altLength = 0;
  e.erased = false;
  __builtin_memcpy(l->facts_ + static_cast<uint64_t>(l->count_) * l->factsSize_, facts,
                   l->factsSize_);
  whole_ = addText(name, &e.name, &e.nameLength) && (shortName == nullptr || shortName[0] == '\0' ||
                                                     addText(shortName, &e.alt, &e.altLength));
  if (whole_) ++l->count_;
  return whole_;
}

namespace {

void addSlot(Listing* listing, ListingSlot* slots, uint32_t slotCount, uint32_t id) {
  uint32_t mask = slotCount - 1;
  uint32_t hash = foldedHash(listing->text(id), listing->textLength(id));
  for (uint32_t j = hash & mask;; j = (j + 1) & mask) {
    if (slots[j].id == kNotListed) {
      slots[j].id = id;
      slots[j].hash = hash;
      return;
    }
  }
}

}  // namespace

// ---- The kept listings.

void DirectoryListings::empty(Listing* listing) {
  names_ -= listing->count_;
  memory_->release(listing->entries_);
  memory_->release(listing->names_);
  memory_->release(listing->facts_);
  memory_->release(listing->slots_);
  listing->entries_ = nullptr;
  listing->names_ = nullptr;
  listing->facts_ = nullptr;
  listing->slots_ = nullptr;
  listing->count_ = listing->entryRoom_ = listing->factsRoom_ = 0;
  listing->namesUsed_ = listing->namesRoom_ = 0;
  listing->slotCount_ = 0;
}

void DirectoryListings::drop(Listing* listing) {
  if (last_ == listing) last_ = nullptr;
  empty(listing);
  memory_->release(listing->key_);
  listing->key_ = nullptr;
  listing->keyLength_ = 0;
  listing->stamp_ = 0;
  listing->state_ = kListingUnused;
}

void DirectoryListings::dropAll() {
  for (Listing& listing : listings_) {
    if (listing.state_ != kListingUnused) drop(&listing);
  }
}

Listing* DirectoryListings::oldest(const Listing* keep) {
  Listing* oldest = nullptr;
  for (Listing& l : listings_) {
    if (&l == keep || l.state_ == kListingUnused) continue;
    if (oldest == nullptr || l.stamp_ < oldest->stamp_) oldest = &l;
  }
  return oldest;
}

Listing* DirectoryListings::find(const char* key, uint32_t length) {
  if (stamps_ == 0) return nullptr;
  // Lookups come in runs in one directory: the listing found last first.
  if (last_ != nullptr && last_->keyLength_ == length &&
      compareBytes(last_->key_, key, length) == 0) {
    return last_;
  }
  uint32_t hash = foldedHash(key, length);
  for (Listing& l : listings_) {
    if (l.state_ != kListingUnused && l.keyHash_ == hash && l.keyLength_ == length &&
        compareBytes(l.key_, key, length) == 0) {
      last_ = &l;
      return &l;
    }
  }
  return nullptr;
}

Listing* DirectoryListings::read(const char* key, uint32_t length, DirectoryReader reader,
                                 void* context) {
  Listing* listing = find(key, length);
  if (listing != nullptr) drop(listing);
  for (Listing& l : listings_) {
    if (listing == nullptr && l.state_ == kListingUnused) listing = &l;
  }
  if (listing == nullptr) {
    listing = oldest(nullptr);
    drop(listing);
  }
  if (length >= kMaxBlock) return nullptr;
  char* copy = static_cast<char*>(memory_->resize(nullptr, length + 1));
  if (copy == nullptr) return nullptr;
  copyBytes(copy, key, length);
  copy[length] = '\0';
  listing->key_ = copy;
  listing->keyLength_ = length;
  listing->keyHash_ = foldedHash(key, length);
  listing->stamp_ = ++stamps_;
  listing->factsSize_ = factsSize_;

  ListingBuilder builder(listing, memory_);
  ListingState state = reader(context, &builder);
  listing->state_ = builder.whole_ ? state : kListingUnreadable;
  names_ += listing->count_;
  if (listing->state_ == kListingPresent) {
    uint64_t ids = 0;
    for (uint32_t i = 0; i < listing->count_; ++i) {
      ids += listing->entries_[i].alt != kNotListed ? 2 : 1;
    }
    uint64_t slotCount = 16;
    while (slotCount < 2 * ids) slotCount *= 2;
    ListingSlot* slots = nullptr;
    if (slotCount * sizeof(ListingSlot) <= kMaxBlock) {
      slots = static_cast<ListingSlot*>(
          memory_->resize(nullptr, static_cast<uint32_t>(slotCount * sizeof(ListingSlot))));
    }
    if (slots == nullptr) {
      listing->state_ = kListingUnreadable;
    } else {
      for (uint32_t j = 0; j < slotCount; ++j) slots[j].id = kNotListed;
      for (uint32_t i = 0; i < listing->count_; ++i) {
        addSlot(listing, slots, static_cast<uint32_t>(slotCount), i * 2);
        if (listing->entries_[i].alt != kNotListed) {
          addSlot(listing, slots, static_cast<uint32_t>(slotCount), i * 2 + 1);
        }
      }
      listing->slots_ = slots;
      listing->slotCount_ = static_cast<uint32_t>(slotCount);
      ++read_;
    }
  }
  if (listing->state_ != kListingPresent) empty(listing);
  while (names_ > kMaxListedNames) {
    Listing* old = oldest(listing);
    if (old == nullptr) break;
    drop(old);
  }
  return listing;
}
