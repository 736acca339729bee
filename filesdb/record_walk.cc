#include "filesdb/record_walk.h"

#include "platform/file_access.h"

namespace {

// An area may run through at most this many stretches of the file: its first
// run of records and the runs its continuations lead to.
const uint16_t kMaxStretches = 256;
const uint32_t kNoLimit = 0xFFFFFFFFu;

// A stretch of the file already walked for the current area, from the first
// record of a run up to the end of the fixed part that ended the run.
struct Stretch {
  uint32_t start;
  uint32_t end;
};

// The state of the area being walked.
struct AreaWalk {
  const RecordWalk* walk;
  const WalkVisitor* visitor;
  uint16_t areaNumber;
  uint32_t firstRecordOffset;
  uint32_t readOffset;
  uint32_t chunkStart;
  uint16_t chunkLength;
  uint32_t pendingContinuation;  // 0: none
  bool endOfArea;
  uint16_t stretchCount;
  // Where the current run would walk into an earlier stretch.
  uint32_t walkedLimit;
  // Where the chunk's bytes begin in the buffer.
  const uint8_t* chunkBytes;
};

// The part of the last chunk read that no walk has reached yet: from the
// record of another area that ended the last walk to the chunk's end.
struct CarriedChunk {
  bool valid;
  const RecordWalk* walk;
  uint32_t from;
  uint32_t chunkStart;
  uint16_t chunkLength;
};
CarriedChunk carried;

AreaWalk area;
Stretch stretches[kMaxStretches];

void note(WalkNote what, uint32_t offset, uint32_t value) {
  if (area.visitor->note != nullptr) area.visitor->note(area.visitor->context, what, offset, value);
}

// At the record of another area that ended a run: takes the pending
// continuation unless its target lies in a stretch already walked or the
// stretch table is full. False when the area ends here.
bool followContinuation(uint32_t foreignOffset) {
  uint32_t target = area.pendingContinuation;
  area.pendingContinuation = 0;
  stretches[area.stretchCount - 1].end = foreignOffset + kFileRecordFixedSize;
  if (area.stretchCount == kMaxStretches) {
    note(kWalkTooManyContinuations, foreignOffset, target);
    return false;
  }
  uint32_t limit = kNoLimit;
  for (uint16_t i = 0; i < area.stretchCount; ++i) {
    const Stretch& stretch = stretches[i];
    if (target >= stretch.start && target < stretch.end) {
      note(kWalkContinuationLeadsBack, foreignOffset, target);
      return false;
    }
    if (stretch.start > target && stretch.start < limit) limit = stretch.start;
  }
  stretches[area.stretchCount].start = target;
  stretches[area.stretchCount].end = target;
  ++area.stretchCount;
  area.walkedLimit = limit;
  area.readOffset = target;
  note(kWalkContinuationFollowed, foreignOffset, target);
  return true;
}

// A record at position that does not lie wholly in the chunk; length is its
// whole length, or 0 when not even its fixed part is in the chunk.
void recordCut(uint16_t position, uint32_t length) {
  const RecordWalk* walk = area.walk;
  uint32_t start = area.chunkStart + position;
  if (area.chunkStart + area.chunkLength == walk->fileLength) {
    area.endOfArea = true;  // the file ends inside the record
    note(kWalkRecordCutAtFileEnd, start, 0);
  } else if (length > walk->chunkSize) {
    // Too long for any chunk: passed over, unless the file ends inside it.
    if (length > walk->fileLength - start) {
      area.endOfArea = true;
      note(kWalkRecordCutAtFileEnd, start, 0);
    } else {
      area.readOffset = start + length;
      note(kWalkRecordTooLong, start, 0);
    }
  } else {
    area.readOffset = start;  // read again at the start of the next chunk
  }
}

bool qualifiesAsContinuation(uint32_t continuation) {
  uint32_t fileLength = area.walk->fileLength;
  return continuation > area.firstRecordOffset && fileLength >= kFileRecordFixedSize &&
         continuation <= fileLength - kFileRecordFixedSize;
}

// The records of the chunk, as far as the area's run goes.
void walkChunk() {
  const uint8_t* buffer = area.chunkBytes;
  uint16_t position = 0;
  while (position < area.chunkLength && !area.endOfArea) {
    uint32_t offset = area.chunkStart + position;
    if (offset >= area.walkedLimit) {
      area.endOfArea = true;  // the run has come to records already walked
      note(kWalkReachedWalkedRecords, offset, 0);
      return;
    }
    if (area.chunkLength - position < kFileRecordFixedSize) {
      recordCut(position, 0);
      return;
    }
    // The fields the walk needs, read where they lie.
    const uint8_t* fixedPart = buffer + position;
    uint32_t continuation = fixedPartContinuation(fixedPart);
    if (continuation != 0 && qualifiesAsContinuation(continuation)) {
      area.pendingContinuation = continuation;
    }

    if (fixedPartAreaNumber(fixedPart) != area.areaNumber) {
      if (area.pendingContinuation == 0) {
        area.endOfArea = true;
        carried.from = offset;
        carried.valid = area.walk->chunkCarriesOver;
      } else if (!followContinuation(offset)) {
        area.endOfArea = true;
      }
      return;
    }
    uint32_t length = fixedPartRecordLength(fixedPart);
    if (position + length > area.chunkLength) {
      recordCut(position, length);
      return;
    }
    area.visitor->record(area.visitor->context, fixedPart, offset);
    position = static_cast<uint16_t>(position + length);
  }
}

}  // namespace

bool walkAreaRecords(const RecordWalk* walk, uint16_t areaNumber, uint32_t firstRecordOffset,
                     const WalkVisitor* visitor) {
  area.walk = walk;
  area.visitor = visitor;
  area.areaNumber = areaNumber;
  area.firstRecordOffset = firstRecordOffset;
  area.readOffset = firstRecordOffset;
  area.pendingContinuation = 0;
  area.endOfArea = false;
  stretches[0].start = firstRecordOffset;
  stretches[0].end = firstRecordOffset;
  area.stretchCount = 1;
  area.walkedLimit = kNoLimit;
  if (firstRecordOffset >= walk->fileLength) note(kWalkStartBeyondEnd, firstRecordOffset, 0);
  while (!area.endOfArea && area.readOffset < walk->fileLength) {
    area.chunkStart = area.readOffset;
    uint32_t left = walk->fileLength - area.readOffset;
    area.chunkLength = left < walk->chunkSize ? static_cast<uint16_t>(left) : walk->chunkSize;
    area.chunkBytes = walk->buffer;
    bool carriedOver = carried.valid && carried.walk == walk && area.chunkStart >= carried.from &&
                       area.chunkStart < carried.chunkStart + carried.chunkLength;
    carried.valid = false;
    if (carriedOver) {
      area.chunkBytes = walk->buffer + (area.chunkStart - carried.chunkStart);
      area.chunkLength =
          static_cast<uint16_t>(carried.chunkStart + carried.chunkLength - area.chunkStart);
    } else if (readAt(walk->handle, walk->buffer, area.chunkLength, area.chunkStart) !=
               area.chunkLength) {
      note(kWalkReadFailed, area.chunkStart, 0);
      return false;
    } else {
      carried.walk = walk;
      carried.chunkStart = area.chunkStart;
      carried.chunkLength = area.chunkLength;
    }
    area.readOffset = area.chunkStart + area.chunkLength;
    walkChunk();
  }
  return true;
}

void resetRecordWalk() {
  area = AreaWalk();
  carried = CarriedChunk();
  for (uint16_t i = 0; i < kMaxStretches; ++i) stretches[i] = Stretch();
}
