/*
 * Converts the PCX header between its struct and its 128 file bytes, field by field at fixed
 * offsets, so neither struct padding nor the machine's byte order affects the file. Packing and
 * unpacking mirror each other, and an offset changed in one must change in the other.
 */
#include "pcx_header.h"

#include <cstring>

namespace {

void put16(std::uint8_t* p, std::uint16_t v)
{
    // Low byte first: 319 (0x013F) is stored as 0x3F, 0x01.
    p[0] = static_cast<std::uint8_t>(v & 0xFF);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

std::uint16_t get16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

} // namespace

void pcx_header_pack(const PcxHeader& h, std::uint8_t out[pcx_header_size])
{
    out[0] = h.manufacturer;
    out[1] = h.version;
    out[2] = h.encoding;
    out[3] = h.bits_per_pixel;
    put16(out + 4, h.x_min);
    put16(out + 6, h.y_min);
    put16(out + 8, h.x_max);
    put16(out + 10, h.y_max);
    put16(out + 12, h.h_res);
    put16(out + 14, h.v_res);
    std::memcpy(out + 16, h.colour_map.data(), 48);
    out[64] = h.reserved;
    out[65] = h.planes;
    put16(out + 66, h.bytes_per_line);
    put16(out + 68, h.palette_info);
    std::memcpy(out + 70, h.filler.data(), 58);
}

// Copies values without judging them, so the caller must check the fields before relying on them.
void pcx_header_unpack(const std::uint8_t in[pcx_header_size], PcxHeader& h)
{
    h.manufacturer = in[0];
    h.version = in[1];
    h.encoding = in[2];
    h.bits_per_pixel = in[3];
    h.x_min = get16(in + 4);
    h.y_min = get16(in + 6);
    h.x_max = get16(in + 8);
    h.y_max = get16(in + 10);
    h.h_res = get16(in + 12);
    h.v_res = get16(in + 14);
    std::memcpy(h.colour_map.data(), in + 16, 48);
    h.reserved = in[64];
    h.planes = in[65];
    h.bytes_per_line = get16(in + 66);
    h.palette_info = get16(in + 68);
    std::memcpy(h.filler.data(), in + 70, 58);
}
