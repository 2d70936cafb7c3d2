// Small PNG files made chunk by chunk, each whole or damaged in one way: the cases of
// the check that --upload makes (png_check_test) and of its agreement with the
// endpoint (tests/integration/app).
#pragma once

#include <zlib.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace kadrix::png_cases {

using Bytes = std::vector<uint8_t>;

inline const Bytes kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

inline void PutBE32(Bytes& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// A chunk with its length and CRC (zlib's crc32: an independent one).
inline Bytes Chunk(const std::string& type, const Bytes& data) {
  Bytes out;
  PutBE32(out, static_cast<uint32_t>(data.size()));
  Bytes typed(type.begin(), type.end());
  typed.insert(typed.end(), data.begin(), data.end());
  out.insert(out.end(), typed.begin(), typed.end());
  PutBE32(out, static_cast<uint32_t>(crc32(0, typed.data(), static_cast<uInt>(typed.size()))));
  return out;
}

inline Bytes Ihdr(uint32_t width, uint32_t height, uint8_t depth = 8, uint8_t colour = 2,
                  uint8_t interlace = 0) {
  Bytes d;
  PutBE32(d, width);
  PutBE32(d, height);
  for (uint8_t b : {depth, colour, uint8_t{0}, uint8_t{0}, interlace}) d.push_back(b);
  return Chunk("IHDR", d);
}

inline Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out = kSignature;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline const Bytes kIdat = Chunk("IDAT", {0x78, 0x9C, 0x63, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01});
inline const Bytes kIend = Chunk("IEND", {});

struct Case {
  const char* Name;
  Bytes Png;
  bool Whole;
};

// Every case, whole or not.
inline std::vector<Case> AllCases() {
  const Bytes good = Join({Ihdr(2, 3), kIdat, kIend});
  Bytes badCrc = good;
  badCrc[8 + 8 + 13] ^= 1;  // IHDR's CRC
  Bytes badSignature = good;
  badSignature[1] = 'Q';
  Bytes longLength = good;
  longLength[8] = 0x80;  // IHDR's length past 2^31-1
  Bytes trailing = good;
  trailing.push_back(0);
  return {
      {"a small RGB picture", good, true},
      {"ancillary chunks of any name",
       Join({Ihdr(2, 3), Chunk("abCD", {1, 2}), kIdat, Chunk("tEXt", {'k', 0, 'v'}), kIend}), true},
      {"a palette picture",
       Join({Ihdr(2, 3, 4, 3), Chunk("PLTE", {1, 2, 3, 4, 5, 6}), kIdat, kIend}), true},
      {"a run of several IDAT", Join({Ihdr(2, 3), kIdat, kIdat, kIdat, kIend}), true},
      {"interlaced 16-bit grey with alpha", Join({Ihdr(2, 3, 16, 4, 1), kIdat, kIend}), true},
      {"the pixel bound itself", Join({Ihdr(16384, 16384), kIdat, kIend}), true},

      {"the signature alone", kSignature, false},
      {"a wrong signature", badSignature, false},
      {"a wrong CRC", badCrc, false},
      {"a length past 2^31-1", longLength, false},
      {"a chunk type that is not four letters", Join({Ihdr(2, 3), Chunk("ID4T", {}), kIdat, kIend}), false},
      {"cut inside the image data", Bytes(good.begin(), good.end() - 14), false},
      {"cut inside IEND", Bytes(good.begin(), good.end() - 1), false},
      {"no IEND", Join({Ihdr(2, 3), kIdat}), false},
      {"a byte after IEND", trailing, false},
      {"IEND with data", Join({Ihdr(2, 3), kIdat, Chunk("IEND", {1})}), false},
      {"IHDR not first", Join({kIdat, Ihdr(2, 3), kIend}), false},
      {"a chunk before IHDR", Join({Chunk("tEXt", {'a'}), Ihdr(2, 3), kIdat, kIend}), false},
      {"IHDR of 12 bytes", Join({Chunk("IHDR", Bytes(12, 1)), kIdat, kIend}), false},
      {"no image data", Join({Ihdr(2, 3), kIend}), false},
      {"zero width", Join({Ihdr(0, 3), kIdat, kIend}), false},
      {"a depth that the colour type lacks", Join({Ihdr(2, 3, 4, 2), kIdat, kIend}), false},
      {"an unknown colour type", Join({Ihdr(2, 3, 8, 5), kIdat, kIend}), false},
      {"interlace 2", Join({Ihdr(2, 3, 8, 2, 2), kIdat, kIend}), false},
      {"an unknown critical chunk", Join({Ihdr(2, 3), Chunk("ABCD", {}), kIdat, kIend}), false},
      {"two runs of IDAT", Join({Ihdr(2, 3), kIdat, Chunk("tEXt", {'a'}), kIdat, kIend}), false},
      {"a palette picture without PLTE", Join({Ihdr(2, 3, 8, 3), kIdat, kIend}), false},
      {"PLTE for grey", Join({Ihdr(2, 3, 8, 0), Chunk("PLTE", {0, 0, 0}), kIdat, kIend}), false},
      {"PLTE of 4 bytes", Join({Ihdr(2, 3, 8, 3), Chunk("PLTE", {0, 0, 0, 0}), kIdat, kIend}), false},
      {"PLTE after IDAT", Join({Ihdr(2, 3, 8, 2), kIdat, Chunk("PLTE", {0, 0, 0}), kIend}), false},
      {"too many pixels", Join({Ihdr(16385, 16384), kIdat, kIend}), false},
  };
}

}  // namespace kadrix::png_cases
