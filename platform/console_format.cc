/*
 * Walks a format string once and hands the result to a sink in pieces, so the same code serves the
 * console and text in memory. Literal text goes out in runs between the conversions; a string or
 * number is first reduced to a body, then padded in one place. Each sink keeps its state in a
 * target struct behind the context pointer: one cuts what does not fit, the other gathers bytes
 * and passes full buffers to consoleWrite. The caller finishes by terminating the text or writing
 * the remainder.
 */
#include "platform/console_format.h"

#include "platform/services.h"

namespace {

// The alignment, width and precision of one conversion of a format.
struct FieldLayout {
  bool leftAlign;
  uint16_t width;
  // Tells a precision of 0, which cuts a string to nothing, from no precision at all.
  bool hasPrecision;
  uint16_t precision;
};

// A count of 40 goes out as 16, 16 and 8; a count of 0 never calls the sink.
void emitRepeated(FormatSink sink, void* context, char c, uint16_t count) {
  const uint16_t kRunSize = 16;
  char run[kRunSize];
  for (uint16_t i = 0; i < kRunSize; ++i) run[i] = c;
  while (count > 0) {
    uint16_t piece = count < kRunSize ? count : kRunSize;
    sink(context, run, piece);
    count = static_cast<uint16_t>(count - piece);
  }
}

// Emits body (length bytes) padded with blanks to the field width.
void emitField(FormatSink sink, void* context, const FieldLayout& field, const char* body,
               uint16_t length) {
  // A body longer than the width is not cut, and the test keeps the unsigned result from wrapping.
  uint16_t pad = field.width > length ? static_cast<uint16_t>(field.width - length) : 0;
  if (!field.leftAlign) emitRepeated(sink, context, ' ', pad);
  if (length > 0) sink(context, body, length);
  if (field.leftAlign) emitRepeated(sink, context, ' ', pad);
}

void emitString(FormatSink sink, void* context, const FieldLayout& field, const char* text) {
  // A null string counts as empty and is still padded to the width.
  if (text == nullptr) text = "";
  uint16_t length = 0;
  while (text[length] != '\0' && (!field.hasPrecision || length < field.precision)) ++length;
  emitField(sink, context, field, text, length);
}

void emitNumber(FormatSink sink, void* context, const FieldLayout& field, uint32_t magnitude,
                bool negative) {
  char digits[12];
  uint16_t count = 0;
  // Digits come out lowest first and are copied in reverse below. The test at the end gives the
  // value 0 its one digit.
  do {
    digits[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  uint16_t minimum = field.hasPrecision ? field.precision : 1;
  char text[40];
  uint16_t length = 0;
  if (negative) text[length++] = '-';
  // For %2.2u the value 5 has one digit and gets one zero, giving "05". Sign and zeros together
  // stop at 28 of the 40 bytes, which leaves 12 for the at most ten digits of a 32-bit value.
  for (uint16_t i = count; i < minimum && length < sizeof(text) - sizeof(digits); ++i) {
    text[length++] = '0';
  }
  while (count > 0) text[length++] = digits[--count];
  emitField(sink, context, field, text, length);
}

struct TextTarget {
  char* dest;
  uint16_t capacity;
  uint16_t length;
};

void textSink(void* context, const char* bytes, uint16_t length) {
  TextTarget* target = static_cast<TextTarget*>(context);
  // One byte stays free for the terminator: a capacity of 5 takes 4 characters, and 0 or 1 takes
  // none.
  for (uint16_t i = 0; i < length && target->length + 1 < target->capacity; ++i) {
    target->dest[target->length++] = bytes[i];
  }
}

struct ConsoleTarget {
  char buffer[128];
  uint16_t length;
};

// Takes the bytes in runs as long as the buffer has room for, handing the
// buffer on whenever it is full.
void consoleSink(void* context, const char* bytes, uint16_t length) {
  ConsoleTarget* target = static_cast<ConsoleTarget*>(context);
  while (length > 0) {
    // A full buffer is handed on only when more bytes come. Of 200 bytes sent to an empty buffer,
    // 128 are written and 72 stay for writeConsole to write at its end.
    if (target->length == sizeof(target->buffer)) {
      consoleWrite(target->buffer, target->length);
      target->length = 0;
    }
    uint16_t room = static_cast<uint16_t>(sizeof(target->buffer) - target->length);
    uint16_t run = length < room ? length : room;
    char* dest = target->buffer + target->length;
    for (uint16_t i = 0; i < run; ++i) dest[i] = bytes[i];
    target->length = static_cast<uint16_t>(target->length + run);
    bytes += run;
    length = static_cast<uint16_t>(length - run);
  }
}

}  // namespace

void formatToSink(FormatSink sink, void* context, const char* format, va_list args) {
  const char* literal = format;
  const char* p = format;
  while (*p != '\0') {
    if (*p != '%') {
      ++p;
      continue;
    }
    const char* start = p;
    ++p;
    FieldLayout field = {false, 0, false, 0};
    if (*p == '-') {
      field.leftAlign = true;
      ++p;
    }
    while (*p >= '0' && *p <= '9')
      field.width = static_cast<uint16_t>(field.width * 10 + (*p++ - '0'));
    if (*p == '.') {
      ++p;
      field.hasPrecision = true;
      while (*p >= '0' && *p <= '9') {
        field.precision = static_cast<uint16_t>(field.precision * 10 + (*p++ - '0'));
      }
    }
    bool isLong = false;
    if (*p == 'l') {
      isLong = true;
      ++p;
    }
    char conversion = *p;
    if (conversion != 's' && conversion != 'u' && conversion != 'd' && conversion != '%') {
      // literal stays where it was, so the text from the percent sign on goes out with the next
      // literal run. A format that ends in a lone percent sign is covered too.
      continue;  // not a conversion of ours: copied as it stands
    }
    // The literal text before the conversion must go out first to keep the order.
    if (start > literal) sink(context, literal, static_cast<uint16_t>(start - literal));
    ++p;
    literal = p;
    if (conversion == '%') {
      sink(context, "%", 1);
    } else if (conversion == 's') {
      emitString(sink, context, field, va_arg(args, const char*));
    } else if (conversion == 'u') {
      // Without the l only the low 16 bits count, so 65537 prints as 1.
      uint32_t value =
          isLong ? va_arg(args, uint32_t) : static_cast<uint16_t>(va_arg(args, unsigned));
      emitNumber(sink, context, field, value, false);
    } else {
      int16_t value = static_cast<int16_t>(va_arg(args, int));
      bool negative = value < 0;
      // The value is widened before the minus because 32768, the magnitude of -32768, does not fit
      // in 16 signed bits.
      uint32_t magnitude = negative ? static_cast<uint32_t>(-static_cast<int32_t>(value))
                                    : static_cast<uint32_t>(value);
      emitNumber(sink, context, field, magnitude, negative);
    }
  }
  if (p > literal) sink(context, literal, static_cast<uint16_t>(p - literal));
}

void writeConsole(const char* format, ...) {
  ConsoleTarget target;
  target.length = 0;
  va_list args;
  va_start(args, format);
  formatToSink(consoleSink, &target, format, args);
  va_end(args);
  if (target.length > 0) consoleWrite(target.buffer, target.length);
}

uint16_t formatText(char* dest, uint16_t capacity, const char* format, ...) {
  TextTarget target = {dest, capacity, 0};
  va_list args;
  va_start(args, format);
  formatToSink(textSink, &target, format, args);
  va_end(args);
  // textSink stops at capacity - 1 characters, so this index is always inside dest.
  if (capacity > 0) dest[target.length] = '\0';
  return target.length;
}
