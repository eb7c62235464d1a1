// PCX reader: loads a run-length coded PCX file (bit-planar or one byte per
// pixel) into one picture block and describes it in an ImageDesc.
//
// Byte pictures (bits 5..8) decode one line of bytes_per_line bytes per row;
// plane pictures (bits 1..4) decode `bits` one-bit plane lines per row, plane
// 0 first, and combine them into colour indices. The palette comes from the
// 769-byte tail (marker 12, then 3 x 2^bits bytes) of files of version 5 or
// more that have one, otherwise from the header's 48-byte colour map.
#pragma once

#include "image_desc.h"
#include "pcx_header.h"
#include "platform.h"

#include <cstdint>

// Reads the file `name` into a picture block held by the reader and fills desc
// (palette: the reader's static palette area; out_name: the driver's
// output_name) and header. Returns only on success: every failure ends the
// program through fatal_error. A picture still held from an earlier call is
// released first.
void read_pcx(const char* name, ImageDesc& desc, PcxHeader& header);

// Releases the picture of the last read_pcx call (desc.pixels then dangles).
void release_picture();

// Decodes one run-length coded line of `length` bytes into destination. A run
// reaching past the end of the line is cut there. Returns 0 when the end of
// the file came within the line, otherwise 1.
int decode_pcx_line(std::uint8_t* destination, ByteStream& stream, std::uint16_t length);
