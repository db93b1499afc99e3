// Zero-block substitution and byte swapping.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "libvolcore.h"

// These are defined in the helper compiled as C, so extern "C" keeps their names unmangled for the
// link.
extern "C" int c_header_tmask_layout_ok(void);
extern "C" int c_header_orient_ok(void);

namespace {

using Bytes = std::string;  // a block of raw bytes, zero bytes included

// The block is taken by value, so the case table's input stays unchanged and the changed copy is
// returned.
Bytes apply(void (*fn)(int, char *), Bytes b, int nch) {
  fn(nch, b.data());
  return b;
}

Bytes apply_ch(void (*fn)(int, char *, char), Bytes b, int nch, char zb) {
  fn(nch, b.data(), zb);
  return b;
}

TEST(CHeader, CompilesAsCWithExpectedLayout) {
  EXPECT_TRUE(c_header_tmask_layout_ok());
  EXPECT_TRUE(c_header_orient_ok());
}

// Encoding turns each zero byte into '~' and each input '~' into '*'. Decoding turns '~' back into
// zero and zeroes the last byte. So "a~\0" becomes "a*~" and then "a*\0", and the original '~'
// does not come back.
TEST(ZBlock, FixedMarkerTable) {
  struct Case {
    Bytes in;
    Bytes encoded;
    Bytes decoded;
  };
  const Case cases[] = {
      {Bytes("ab\0cd\0", 6), Bytes("ab~cd~", 6), Bytes("ab\0cd\0", 6)},
      {Bytes("a~\0", 3), Bytes("a*~", 3), Bytes("a*\0", 3)},  // an input '~' is lost to '*'
      {Bytes("\0\0\0", 3), Bytes("~~~", 3), Bytes("\0\0\0", 3)},
      {Bytes("xyz", 3), Bytes("xyz", 3), Bytes("xy\0", 3)},  // last byte always zeroed
  };
  for (const Case &c : cases) {
    Bytes enc = apply(THD_zblock, c.in, static_cast<int>(c.in.size()));
    EXPECT_EQ(enc, c.encoded);
    EXPECT_EQ(enc.find('\0'), Bytes::npos);
    EXPECT_EQ(apply(THD_unzblock, enc, static_cast<int>(enc.size())), c.decoded);
  }
}

TEST(ZBlock, UnzblockForcesLastByte) { EXPECT_EQ(apply(THD_unzblock, "abc", 3), Bytes("ab\0", 3)); }

// With a chosen marker, a marker byte already in the input is not escaped. So "#\0x" encodes to
// "##x", which decodes to three zeros: both '#' are read as zeros and the last byte is forced.
TEST(ZBlock, ChosenMarker) {
  Bytes in("#\0x", 3);
  Bytes enc = apply_ch(THD_zblock_ch, in, 3, '#');
  EXPECT_EQ(enc, "##x");
  EXPECT_EQ(apply_ch(THD_unzblock_ch, enc, 3, '#'), Bytes("\0\0\0", 3));
  Bytes strings("one\0two\0", 8);
  Bytes round = apply_ch(THD_unzblock_ch, apply_ch(THD_zblock_ch, strings, 8, '|'), 8, '|');
  EXPECT_EQ(round, strings);
  // A high byte works as a marker too.
  EXPECT_EQ(apply_ch(THD_zblock_ch, Bytes("a\0", 2), 2, '\xff'), "a\xff");
}

// A length of zero or less leaves the block unchanged in all four routines.
TEST(ZBlock, NonPositiveLengthLeavesBlockAlone) {
  for (int nch : {0, -1, -100}) {
    Bytes b("a\0~", 3);
    EXPECT_EQ(apply(THD_zblock, b, nch), b);
    EXPECT_EQ(apply(THD_unzblock, b, nch), b);
    EXPECT_EQ(apply_ch(THD_zblock_ch, b, nch, '#'), b);
    EXPECT_EQ(apply_ch(THD_unzblock_ch, b, nch, '~'), b);
  }
}

TEST(ZBlock, WorksOnlyWithinLength) {
  // Bytes past nch are neither read as part of the block nor written.
  Bytes b("\0\0\0\0", 4);
  EXPECT_EQ(apply(THD_zblock, b, 2), Bytes("~~\0\0", 4));
  EXPECT_EQ(apply(THD_unzblock, Bytes("~~~~", 4), 2), Bytes("\0\0~~", 4));
}

// The bytes run 1..n, so each position holds a distinct value and any misplaced byte shows.
std::vector<unsigned char> seq(int n) {
  std::vector<unsigned char> v(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) v[static_cast<size_t>(i)] = static_cast<unsigned char>(i + 1);
  return v;
}

// Each routine reverses the bytes of n items of its width in place, so swapping twice restores the
// array, and counts of 0 or -3 change nothing. The last case shows that n counts items, not bytes:
// only the first four bytes move.
TEST(Swap, Table) {
  struct Case {
    const char *name;
    void (*fn)(int, void *);
    int n;
    int bytes;  // bytes of the array
    std::vector<unsigned char> want;
  };
  const Case cases[] = {
      {"QB_swap2", QB_swap2, 3, 6, {2, 1, 4, 3, 6, 5}},
      {"mri_swap2", mri_swap2, 3, 6, {2, 1, 4, 3, 6, 5}},
      {"QB_swap4", QB_swap4, 2, 8, {4, 3, 2, 1, 8, 7, 6, 5}},
      {"mri_swap4", mri_swap4, 2, 8, {4, 3, 2, 1, 8, 7, 6, 5}},
      {"QB_swap8", QB_swap8, 1, 8, {8, 7, 6, 5, 4, 3, 2, 1}},
      {"QB_swap4 first item only", QB_swap4, 1, 8, {4, 3, 2, 1, 5, 6, 7, 8}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto v = seq(c.bytes);
    c.fn(c.n, v.data());
    EXPECT_EQ(v, c.want);
    c.fn(c.n, v.data());
    EXPECT_EQ(v, seq(c.bytes)) << "swapping twice restores";
    for (int n : {0, -3}) {
      c.fn(n, v.data());
      EXPECT_EQ(v, seq(c.bytes));
    }
  }
}

// f is checked only after its round trip. d is checked after one swap, to show that the swap
// changed it, and again after the second swap.
TEST(Swap, TypedValuesComeBackFromOtherOrder) {
  float f[2] = {1.5f, -3.25f};
  double d = 6.02214076e23;
  int i = 0x01020304;
  unsigned char be_i[4] = {1, 2, 3, 4};
  QB_swap4(2, f);
  QB_swap4(2, f);
  QB_swap8(1, &d);
  EXPECT_NE(d, 6.02214076e23);
  QB_swap8(1, &d);
  EXPECT_EQ(f[0], 1.5f);
  EXPECT_EQ(f[1], -3.25f);
  EXPECT_EQ(d, 6.02214076e23);
  mri_swap4(1, be_i);  // most significant first -> native
  int got;
  std::memcpy(&got, be_i, 4);
  EXPECT_EQ(got, i);
}

// The first byte of the probe is 1 on a host that stores the least significant byte first, which
// the codes report as 1; otherwise they report 2.
TEST(ByteOrder, NativeCodeIsLsbFirst) {
  const unsigned int probe = 1;
  unsigned char first;
  std::memcpy(&first, &probe, 1);
  const int want = first == 1 ? 1 : 2;
  EXPECT_EQ(QB_byteorder(), want);
  EXPECT_EQ(mri_short_order(), want);
  EXPECT_EQ(mri_int_order(), want);
  EXPECT_EQ(QB_byteorder(), 1);  // the platforms this is built for
}

}  // namespace
