// GIF decoder: reads a GIF stream of any version from its first byte to the
// end of its first image (or to its trailer, when it has no image) and
// reports what it finds through five callbacks. A file of several images is
// an animation, whose picture is its first image: later frames, and any
// damage after the first image, change nothing.
//
// Stream layout (16-bit numbers little-endian):
//
//   signature      'G' + 5 bytes (rest of "GIF87a"/"GIF89a", not examined)
//   screen         width:16 height:16 flags:8 background:8 aspect:8
//                    (aspect: GIF89a's pixel aspect ratio, read and ignored)
//                    flags: 0x80 global colour map, bits 0-2 = colour bits - 1
//   [colour map]   2^bits x (red, green, blue)
//   blocks, each starting with an introducer:
//     ','  image   left:16 top:16 width:16 height:16 flags:8
//                    flags: 0x80 local colour map, 0x40 interlaced,
//                    bits 0-2 = colour bits - 1
//                  [local colour map]
//                  minimum code size:8
//                  sub-blocks: length:8 (1..255) + data ..., then length 0
//     '!'  extension  function code:8, sub-blocks up to a length 0 (skipped)
//     ';'  trailer  (nothing after it is read)
//
// The raster data are LZW codes packed least significant bit first, running
// across sub-block boundaries without a seam. Lines are handed out through
// on_line in the row order of the image (sequential or four-pass interlaced).
// The end code completes the image; so does the end of the raster data (its
// zero-length sub-block, or the end of the file) once every line of the image
// has been handed out, since real encoders leave the end code out. Data that
// ends earlier is an error.
//
// All state lives in a context that the caller owns: the record GifDecoder,
// cleared at the start of every decode_gif call apart from the work areas
// (line, buffer, the string tables and the window, which are always written
// before they are read, and are listed where the record is cleared), and the
// five callback slots, each called with the context's user pointer. A slot
// left empty does nothing. Contexts share nothing: two threads may decode
// at once, each with its own.
#pragma once

#include <cstdint>

namespace gifpcx {
class ByteSource;
}

// The LZW fields (end_code, bit_buffer, bit_count, width_limit, next_code,
// clear_code, code_width, code, old_code) are the decoder's documented state.
// The raster decoder works on copies in locals and writes them back once,
// when the raster data ends or fails, so that the error callback sees where
// decoding stopped; bench/decode_dump reads them there, to show that a
// change of the decoder leaves the state at every error as it was.
struct GifDecoder {
    std::uint16_t interlaced;     // 0x40 when the current image is interlaced, else 0
    std::uint16_t image_width;    // pixels per raster line of the current image
    std::uint16_t image_height;   // raster lines of the current image
    std::uint16_t image_left;     // image position on the screen; kept, unused
    std::uint16_t image_top;
    std::uint16_t column;         // pixels placed in line so far
    std::uint16_t row;            // picture row of the line being assembled
    std::uint16_t lines_out;      // lines of the current image handed out, at most image_height
    std::uint16_t screen_width;   // logical screen; kept, unused
    std::uint16_t screen_height;
    std::uint16_t background;     // background colour index from the screen descriptor
    std::uint8_t palette[768];    // the colour map read last: RGB triples as stored
    std::uint8_t line[65535];     // the line being assembled, one pixel per byte
    std::uint16_t buffer_next;    // position in buffer of the next byte to hand out
    std::uint16_t buffer_count;   // bytes in buffer not yet handed out
    std::uint8_t buffer[4096];    // read buffer, filled from the context's source
    std::int32_t handle;          // unused: the bytes come from the context's source
    std::uint16_t end_code;       // LZW end-of-information code
    std::uint64_t bit_buffer;     // raster bits read but not yet used, next bit in bit 0
    std::uint16_t bit_count;      // valid bits in bit_buffer
    std::uint16_t block_left;     // data bytes left in the current raster sub-block
    std::uint16_t width_limit;    // next_code value at which code_width grows
    std::uint16_t next_code;      // next free string table entry
    std::uint16_t line_left;      // pixels still missing from the current line
    std::uint16_t pass;           // interlace pass 0..4
    std::uint16_t clear_code;     // LZW clear code
    std::uint16_t code_width;     // current code width in bits
    std::uint16_t raster_done;    // non-zero once the raster data is complete
    std::uint16_t code;           // the code just read
    std::int16_t old_code;        // the previous code, -1 for none
    std::uint8_t first_char[4096];   // first pixel of each entry's string
    std::uint8_t suffix[4096];       // last pixel of each entry's string
    std::int16_t prefix_code[4096];  // entry's string minus its last pixel; -1 root, -2 unused
    // Pixels in each entry's string.
    std::uint16_t string_length[4096];
    // The first eight pixels of each entry's string, the first in the low
    // byte (the whole string, zero-padded, when it is eight pixels or
    // shorter), so that a short string goes into the line with one load and
    // a longer one walks its prefix chain only past its first eight.
    std::uint64_t short_string[4096];
    // Where each entry's string stood in window when it was made (the
    // previous code's string and the first pixel after it), past the window's
    // end once it has left it. A long string is copied from there.
    std::uint32_t string_start[4096];
    // The latest decoded output in decoding order (not picture order, so
    // interlacing makes no difference), lines copied into line as they
    // complete. Its last 64 bytes take the over-long stores of copies.
    std::uint8_t window[256 * 1024 + 64];
};

// decode_gif results.
inline constexpr std::int16_t gif_result_ok = 0;          // the first image read, or the trailer met first
inline constexpr std::int16_t gif_result_not_found = 1;   // the file cannot be opened
inline constexpr std::int16_t gif_result_not_gif = 2;     // first byte not 'G'
inline constexpr std::int16_t gif_result_corrupted = 3;   // end of file before the first image's
                                                          // raster data (in the screen descriptor,
                                                          // a colour map, an image descriptor, an
                                                          // extension, between blocks), a bad block
                                                          // introducer, or unreadable raster data
                                                          // (see on_error)

// The five callback slots. Each gets the context's user pointer; the
// record is the context's (GifDecodeContext::record), which a callback reads
// but must not change.
struct GifCallbacks {
    // Slot 0: a line of image_width pixels is in line; row is its picture row.
    void (*on_line)(void* user) = nullptr;
    // Slot 1: a whole colour map of count (2..256) entries has been read into palette.
    void (*on_palette)(void* user, std::int16_t count, const std::uint8_t* palette) = nullptr;
    // Slot 2: the raster data cannot be read; the message is "Error reading
    // data". When it returns, the image's raster data is abandoned: no
    // further line and no on_image_end for it, and decode_gif returns
    // gif_result_corrupted.
    void (*on_error)(void* user, const char* message) = nullptr;
    // Slot 3: an image's raster data is complete: consumed up to its
    // terminator after the end code, or ended after the image's last line.
    void (*on_image_end)(void* user) = nullptr;
    // Slot 4: an image descriptor (and its local colour map) has been read.
    void (*on_image_start)(void* user, std::int16_t background) = nullptr;
};

// A decoder: the record, the slots and the user pointer they are given.
// About 400 KiB: allocate it (std::make_unique), and keep it for a batch,
// whose files then cost no new work areas.
struct GifDecodeContext {
    GifDecoder record;
    GifCallbacks callbacks;
    void* user = nullptr;
    gifpcx::ByteSource* source = nullptr;  // while decode_gif runs
};

// Decodes the GIF stream that `source` gives, calling the context's
// callbacks as it goes. A callback must not call decode_gif on the same
// context. A callback may leave by throwing; the context stays usable.
std::int16_t decode_gif(GifDecodeContext& context, gifpcx::ByteSource& source);
