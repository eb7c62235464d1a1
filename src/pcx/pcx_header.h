// The 128-byte PCX header, as written by topcx and read by togif.
//
//  off size field           written
//    0   1  manufacturer     10
//    1   1  version          5
//    2   1  encoding         1 (run-length)
//    3   1  bits_per_pixel   1 planar, 8 byte-per-pixel
//    4   2  x_min            0
//    6   2  y_min            0
//    8   2  x_max            W - 1
//   10   2  y_max            H - 1
//   12   2  h_res            0
//   14   2  v_res            0
//   16  48  colour_map       16 RGB triples
//   64   1  reserved         0
//   65   1  planes           colour bits (planar) or 1
//   66   2  bytes_per_line   bytes of one decoded plane line / row
//   68   2  palette_info     1
//   70  58  filler           0
// 16-bit fields are little-endian.
#pragma once

#include <array>
#include <cstdint>

struct PcxHeader {
    std::uint8_t manufacturer;
    std::uint8_t version;
    std::uint8_t encoding;
    std::uint8_t bits_per_pixel;
    std::uint16_t x_min;
    std::uint16_t y_min;
    std::uint16_t x_max;
    std::uint16_t y_max;
    std::uint16_t h_res;
    std::uint16_t v_res;
    std::array<std::uint8_t, 48> colour_map;
    std::uint8_t reserved;
    std::uint8_t planes;
    std::uint16_t bytes_per_line;
    std::uint16_t palette_info;
    std::array<std::uint8_t, 58> filler;
};

inline constexpr std::size_t pcx_header_size = 128;

inline constexpr std::uint8_t pcx_manufacturer = 10;
inline constexpr std::uint8_t pcx_version = 5;         // the first version with a palette tail
inline constexpr std::uint8_t pcx_encoding_stored = 0;  // lines as they are (read only)
inline constexpr std::uint8_t pcx_encoding_rle = 1;

// Run-length code: a byte with both top bits set (0xC0 + n, n = 0..63)
// repeats the byte after it n times; any other byte stands for itself.
inline constexpr std::uint8_t pcx_run_flag = 0xC0;
inline constexpr std::uint8_t pcx_run_count_mask = 0x3F;
inline constexpr std::uint32_t pcx_max_run = 63;

// The palette tail of 8-bit files: the marker, then 256 RGB triples.
inline constexpr std::uint8_t pcx_palette_marker = 12;
inline constexpr long pcx_palette_tail_size = 769;

// The standard 16-colour EGA table: what topcx carries in the header of the
// 8-bit forms (whose real palette follows the picture data), and the colours
// togif gives a 2- to 4-bit picture whose header colours are all one colour.
inline constexpr std::uint8_t pcx_ega_colour_map[48] = {
    0x00, 0x00, 0x00, 0x00, 0x00, 0xAA, 0x00, 0xAA, 0x00, 0x00, 0xAA, 0xAA,
    0xAA, 0x00, 0x00, 0xAA, 0x00, 0xAA, 0xAA, 0x55, 0x00, 0xAA, 0xAA, 0xAA,
    0x55, 0x55, 0x55, 0x55, 0x55, 0xFF, 0x55, 0xFF, 0x55, 0x55, 0xFF, 0xFF,
    0xFF, 0x55, 0x55, 0xFF, 0x55, 0xFF, 0xFF, 0xFF, 0x55, 0xFF, 0xFF, 0xFF,
};

void pcx_header_pack(const PcxHeader& header, std::uint8_t out[pcx_header_size]);
void pcx_header_unpack(const std::uint8_t in[pcx_header_size], PcxHeader& header);
