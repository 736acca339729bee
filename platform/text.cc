/*
 * Works on strings and bytes with plain loops that allocate nothing and keep no state between
 * calls. Bounds come from the caller as a limit, capacity or length; the unbounded loops rely on
 * the terminator. Case folding goes through ASCII letters only, so comparing, hashing and the
 * reserved-name tests agree on which names are the same.
 */
#include "platform/text.h"

#include "platform/coding.h"

void toUpperAscii(char* text) {
  for (; *text != '\0'; ++text) {
    if (*text >= 'a' && *text <= 'z') *text = static_cast<char>(*text - 'a' + 'A');
  }
}

void copyString(char* dest, const char* source) {
  while ((*dest++ = *source++) != '\0') {
  }
}

void copyBounded(char* dest, const char* source, uint16_t limit) {
  uint16_t i = 0;
  // The limit is tested before source is read, so a source of limit characters needs no
  // terminator.
  for (; i < limit && source[i] != '\0'; ++i) dest[i] = source[i];
  dest[i] = '\0';
}

uint16_t textLength(const char* text) {
  uint16_t length = 0;
  while (text[length] != '\0') ++length;
  return length;
}

bool equalIgnoringCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    if (upperAscii(*a) != upperAscii(*b)) return false;
    // The bytes matched, so one terminator here means both texts ended together.
    if (*a == '\0') return true;
  }
}

bool equalText(const char* a, const char* b) {
  for (;; ++a, ++b) {
    if (*a != *b) return false;
    if (*a == '\0') return true;
  }
}

void appendBounded(char* dest, const char* source, uint16_t capacity) {
  // One byte stays reserved for the terminator: with capacity 8 and "ABCDE" in dest, two more
  // characters fit.
  uint16_t length = textLength(dest);
  while (*source != '\0' && length + 1 < capacity) dest[length++] = *source++;
  dest[length] = '\0';
}

void copyBytes(void* dest, const void* source, uint32_t count) {
  uint8_t* d = static_cast<uint8_t*>(dest);
  const uint8_t* s = static_cast<const uint8_t*>(source);
  for (uint32_t i = 0; i < count; ++i) d[i] = s[i];
}

void fillBytes(void* dest, uint8_t value, uint32_t count) {
  uint8_t* d = static_cast<uint8_t*>(dest);
  for (uint32_t i = 0; i < count; ++i) d[i] = value;
}

uint16_t afterLastSeparator(const char* path) {
  uint16_t start = 0;
  for (uint16_t i = 0; path[i] != '\0'; ++i) {
    // A drive's ":" does not count: "C:\BBS\A.TXT" gives 7, but "C:A.TXT" gives 0.
    if (isDirectorySeparator(path[i])) start = static_cast<uint16_t>(i + 1);
  }
  return start;
}

bool equalFoldedBytes(const char* a, const char* b, uint32_t length) {
  for (uint32_t i = 0; i < length; ++i) {
    if (upperAscii(a[i]) != upperAscii(b[i])) return false;
  }
  return true;
}

uint32_t foldedHash(const char* text, uint32_t length) {
  uint32_t hash = kFnv1aStart;
  for (uint32_t i = 0; i < length; ++i) {
    // The unsigned cast keeps bytes from 80h up from being sign-extended where char is signed.
    hash = fnv1aStep(hash, static_cast<uint8_t>(upperAscii(text[i])));
  }
  return hash;
}

bool isAlwaysFreshName(const char* name, uint32_t length) {
  if (length == 7) return equalFoldedBytes(name, "BBS.PRM", 7);
  if (length == 11) return equalFoldedBytes(name, "SYSFILE.DAT", 11);
  if (length != 12) return false;
  // The two characters after ACTIVE are not checked, so they need not be digits.
  return equalFoldedBytes(name, "FILESBBS.ADX", 12) || equalFoldedBytes(name, "FILESBBS.DAT", 12) ||
         (equalFoldedBytes(name, "ACTIVE", 6) && equalFoldedBytes(name + 8, ".DAT", 4));
}

bool namesDevice(const char* path) {
  const char* name = path;
  while (*name != '\0') ++name;
  while (name > path && !isDirectorySeparator(name[-1]) && name[-1] != ':') --name;
  char first = upperAscii(*name);
  // A quick way out for most names; a device added to the list below needs its first letter here
  // too.
  if (first != 'C' && first != 'P' && first != 'A' && first != 'N' && first != 'L') return false;
  // Each device ends with a blank; "#" stands for a digit 1 to 9.
  static const char kDevices[] = "CON PRN AUX NUL COM# LPT# CLOCK$ ";
  for (const char* device = kDevices; *device != '\0'; ++device) {
    const char* n = name;
    for (; *device != ' '; ++device, ++n) {
      char c = upperAscii(*n);
      // The name's terminator fails both tests, so n never runs past its end.
      if (*device == '#' ? (c < '1' || c > '9') : c != *device) break;
    }
    // The whole device matched: "COM1.TXT" and "con " pass the test below, "CONSOLE" fails at its
    // "S".
    if (*device == ' ') {
      while (*n == ' ') ++n;
      if (*n == '\0' || *n == '.') return true;
    }
    while (*device != ' ') ++device;
  }
  return false;
}
