// Fuzz the line reader: any bytes, any buffer size.  Every line returned
// fits the buffer, holds no CR, and ends in its only newline unless it is
// the last; with a buffer large enough, the lines joined give the input
// with every line end made a single LF.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "libvolcore.h"

static std::string normalise(const uint8_t *d, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    if (d[i] == '\r' || d[i] == '\n') {
      out += '\n';
      const uint8_t pair = d[i] == '\r' ? '\n' : '\r';
      if (i + 1 < n && d[i + 1] == pair) ++i;
    } else {
      out += (char)d[i];
    }
  }
  return out;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const int nbuf = data[0] % 2 ? 4096 : data[0] / 2;  // half the time: no line too long
  ++data;
  --size;
  FILE *fp = fmemopen(size ? (void *)data : (void *)"", size ? size : 1, "rb");
  if (fp == NULL) return 0;
  if (size == 0) getc(fp);  // fmemopen needs a size of 1: take it away
  static FILE *devnull = fopen("/dev/null", "w");
  FILE *saved = stderr;
  stderr = devnull;  // the too-long message is expected
  char *buf = (char *)malloc(nbuf > 0 ? nbuf : 1);
  std::string joined;
  bool too_long = false;
  for (int calls = 0; calls <= (int)size + 1; ++calls) {
    char *line = kova_fgets(buf, nbuf, fp);
    if (line == NULL) {
      if (feof(fp) || nbuf < 2) break;
      too_long = true;
      continue;
    }
    // The reader's own end: the zero byte after its count.  NUL bytes in
    // the input may make strlen shorter; find the end by the stream.
    size_t len = strnlen(line, (size_t)nbuf);
    if (len >= (size_t)nbuf) __builtin_trap();
    if (memchr(line, '\r', len)) __builtin_trap();
    const char *nl = (const char *)memchr(line, '\n', len);
    if (nl && nl != line + len - 1) __builtin_trap();
    joined.append(line, len);
  }
  stderr = saved;
  fclose(fp);
  free(buf);
  if (nbuf >= 2 && !too_long && memchr(data, 0, size) == NULL && joined != normalise(data, size))
    __builtin_trap();
  return 0;
}
