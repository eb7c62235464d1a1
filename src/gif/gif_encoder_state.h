// The GIF writer's state record, shared by the writer (gif_encoder.cpp) and
// its LZW encoder (lzw_encoder.cpp), inside the context that the caller
// owns; nothing outside this library needs it, apart from tests and
// benchmarks of the encoder's inner steps.
#pragma once

#include "gif_encoder.h"

#include <cstddef>
#include <cstdint>

inline constexpr std::uint16_t lzw_max_codes = 4096;  // 12-bit codes

// The LZW string table: an open-addressing hash of 32768 slots with linear
// probing, one slot per string made since the last clear code. A string is
// named by its slot, a root (a single pixel) by lzw_root_names + its value;
// a slot's key is the name of the string's prefix followed by its last pixel,
// so a match that goes on needs no load to find where to look next. At most
// 4094 strings live at once, so seven slots in eight stay free and 96% of the
// searches on a dithered picture end in the first slot they look at: a probe
// that goes on is a branch the processor rarely guesses (at 8192 slots, 16%
// of searches went on; bench_lzw_encode shows the difference). Each key
// carries the generation of the table that wrote it: a clear code only moves
// to the next generation, and slots written by older ones count as free.
// 192.5 KiB, of which the keys, all a match touches, take 128.
inline constexpr std::uint32_t lzw_table_slots = 32768;
inline constexpr std::uint32_t lzw_root_names = lzw_table_slots;
struct LzwTable {
    std::uint32_t key[lzw_table_slots];          // generation << 24 | prefix name << 8 | pixel
    std::uint16_t code[lzw_table_slots + 256];   // each string's code, by name (the roots' too)
    std::uint32_t generation;                    // of the table in use; 0 before the first
};

// prefix, next_code, width_limit, code_width, pixel and bit_pos are the
// encoder's documented state. compress keeps it in locals while it runs (the
// table is written through computed addresses, which the compiler would
// otherwise have to assume alias these fields); it starts from bit_pos and
// stores the rest once when it returns. The program reads them no further:
// they are kept so that a debugger or a test stopped after encoding sees
// where the stream ended.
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
    int handle;                        // unused: the bytes go to the context's sink
    std::uint8_t block[1 + 255];       // count byte, then the sub-block's data bytes
    LzwTable table;                    // the string table
    bool write_failed;                 // a write of the current stage failed
};

// A writer: its record. About 200 KiB: allocate it (std::make_unique), and
// keep it for a batch. Contexts share nothing: two threads may encode at
// once, each with its own.
struct GifEncodeContext {
    GifEncoder record;
};
