// GIF87a writer: one picture described by an ImageDesc becomes a file with a
// single image and a global colour table.
//
// Stream written (16-bit numbers little-endian, B = bits, T = 3 x 2^B):
//
//   off      len  content
//   0        6    "GIF87a"
//   6        2    screen width
//   8        2    screen height
//   10       1    screen flags 0x90 + (B - 1): global table, colour resolution 1
//   11       1    background colour index (low byte of `background`)
//   12       1    0 (no aspect ratio)
//   13       T    global colour table, 2^B RGB triples
//   13+T     1    0x2C image separator
//   14+T     8    left, top, width, height
//   22+T     1    image flags B - 1: no local table, not interlaced
//   23+T     1    LZW minimum code size S: B, or 2 when B is 1
//   24+T     ...  raster data sub-blocks: count n (1..253), n data bytes
//   then     1    0x00 block terminator
//   last     1    0x3B trailer
//
// The writer collects its output in a private 32 KiB buffer and hands it to
// the system in large writes: the header goes out on its own before any
// raster data, so that a failure is still reported with the stage it belongs
// to; the raster sub-blocks, the terminator and the trailer follow in writes
// of up to 32 KiB, the last of them after the trailer.
#pragma once

#include "image_desc.h"

#include <cstddef>
#include <cstdint>

// Results of encode_gif.
inline constexpr std::int16_t gif_ok = 0;
inline constexpr std::int16_t gif_create_failed = 1;  // file not created, nothing written
inline constexpr std::int16_t gif_header_failed = 2;  // a header write failed; file closed
inline constexpr std::int16_t gif_data_failed = 3;    // a raster, terminator or trailer write failed
inline constexpr std::int16_t gif_close_failed = 4;   // the system reported an error at the close

inline constexpr std::uint16_t lzw_max_codes = 4096;  // 12-bit codes

// The LZW string table: an open-addressing hash of 8192 slots with linear
// probing, one slot per string made since the last clear code. A string is
// named by its slot, a root (a single pixel) by lzw_root_names + its value;
// a slot's key is the name of the string's prefix followed by its last pixel,
// so a match that goes on needs no load to find where to look next. At most
// 4094 strings live at once, so at least half of the slots stay free and a
// probe ends soon. Each key carries the generation of the table that wrote
// it: a clear code only moves to the next generation, and slots written by
// older ones count as free. 48.5 KiB; the keys, all a match touches, take 32.
inline constexpr std::uint32_t lzw_table_slots = 8192;
inline constexpr std::uint32_t lzw_root_names = lzw_table_slots;
struct LzwTable {
    std::uint32_t key[lzw_table_slots];          // generation << 22 | prefix name << 8 | pixel
    std::uint16_t code[lzw_table_slots + 256];   // each string's code, by name (the roots' too)
    std::uint32_t generation;                    // of the table in use; 0 before the first
};

// prefix, next_code, width_limit, code_width, pixel and bit_pos are the
// encoder's state. compress keeps it in locals while it runs (the table is
// written through computed addresses, which the compiler would otherwise have
// to assume alias these fields) and stores it when it returns, so that the
// record shows where the encoding stopped; nothing reads it afterwards.
struct GifEncoder {
    ImageDesc desc;                    // private copy; the encoder walks pixels / pixel_count
    std::uint16_t clear_code;          // 2^S
    std::uint16_t end_code;            // clear_code + 1
    std::uint16_t first_free;          // clear_code + 2: first string code after a reset
    std::uint16_t prefix;              // code of the longest string matched, not yet written
    std::uint16_t next_code;           // code for the next new string; 4096 = table full
    std::uint16_t width_limit;         // 2^code_width
    std::uint16_t code_width;          // bits per code now: S + 1 .. 12
    std::uint8_t pixel;                // the pixel just read
    std::uint16_t bit_pos;             // bits filled in the sub-block's data (at most 2019)
    int handle;                        // output file, valid from creation to close
    std::uint8_t block[1 + 255];       // count byte, then the sub-block's data bytes
    LzwTable table;                    // the string table
    bool write_failed;                 // a system write of the current stage failed
};

extern GifEncoder gif_encoder;

// Writes desc as the GIF file desc.out_name. desc must hold 1 <= bits <= 8,
// pixel_count >= 1, every pixel below 2^bits and 3 x 2^bits palette bytes.
// Returns one of the gif_* results above.
std::int16_t encode_gif(const ImageDesc& desc);

// Appends n bytes to the output, handing the buffer to the system first when
// they do not fit; false (and write_failed set) when the system reports an
// error for that hand-over.
bool write_bytes(const std::uint8_t* data, std::size_t n);
