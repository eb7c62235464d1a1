#include "gif_encoder.h"

#include "gif_encoder_state.h"
#include "lzw_encoder.h"
#include "platform.h"

#include <cstring>

GifEncoder gif_encoder;

namespace {

constexpr std::uint8_t signature[6] = {'G', 'I', 'F', '8', '7', 'a'};
constexpr std::uint8_t image_separator = 0x2C;
constexpr std::uint8_t block_terminator = 0x00;
constexpr std::uint8_t trailer = 0x3B;
constexpr std::uint8_t global_table_flags = 0x90;  // table present, colour resolution field 1

// Output not yet handed to the system. Outside GifEncoder, so that the
// record's clearing for every file does not sweep it; 32 KiB already cut the
// system calls for a large picture from one per sub-block to a few hundred,
// and every further KiB would be resident beside the picture.
struct OutputBuffer {
    static constexpr std::size_t size = 1u << 15;
    std::size_t used;
    std::uint8_t bytes[size];
};
OutputBuffer output;

// Hands the buffered bytes to the system; false (and write_failed set) when
// it reports an error. The bytes are dropped either way.
bool flush_output()
{
    const std::size_t n = output.used;
    output.used = 0;
    if (n == 0 || os_write(gif_encoder.handle, output.bytes, n)) return true;
    gif_encoder.write_failed = true;
    return false;
}

bool create_output()
{
    gif_encoder.handle = os_create(gif_encoder.desc.out_name);
    return gif_encoder.handle >= 0;
}

bool close_output()
{
    bool closed = os_close(gif_encoder.handle);
    gif_encoder.handle = -1;
    return closed;
}

bool write_byte(std::uint8_t value)
{
    return write_bytes(&value, 1);
}

bool write_word(std::uint16_t value)
{
    bool low = write_byte(static_cast<std::uint8_t>(value & 0xFF));
    bool high = write_byte(static_cast<std::uint8_t>(value >> 8));
    return low && high;
}

// Everything from the signature to the LZW minimum code size. True when every
// write went through.
bool write_header(std::uint8_t min_code_size)
{
    const ImageDesc& d = gif_encoder.desc;
    const std::uint8_t size_field = static_cast<std::uint8_t>(d.bits - 1);
    gif_encoder.write_failed = false;
    write_bytes(signature, sizeof signature);
    write_word(d.screen_width);
    write_word(d.screen_height);
    write_byte(static_cast<std::uint8_t>(global_table_flags + size_field));
    write_byte(static_cast<std::uint8_t>(d.background & 0xFF));
    write_byte(0);
    write_bytes(d.palette, std::size_t{3} << d.bits);
    write_byte(image_separator);
    write_word(d.left);
    write_word(d.top);
    write_word(d.width);
    write_word(d.height);
    write_byte(size_field);
    write_byte(min_code_size);
    flush_output();
    return !gif_encoder.write_failed;
}

} // namespace

bool write_bytes(const std::uint8_t* data, std::size_t n)
{
    bool ok = true;
    if (n > OutputBuffer::size - output.used) ok = flush_output();
    if (n >= OutputBuffer::size) {
        if (os_write(gif_encoder.handle, data, n)) return ok;
        gif_encoder.write_failed = true;
        return false;
    }
    std::memcpy(output.bytes + output.used, data, n);
    output.used += n;
    return ok;
}

std::int16_t encode_gif(const ImageDesc& desc)
{
    gif_encoder = GifEncoder{};
    gif_encoder.desc = desc;
    const std::uint8_t min_code_size = static_cast<std::uint8_t>(desc.bits == 1 ? 2 : desc.bits);
    gif_encoder.clear_code = static_cast<std::uint16_t>(1u << min_code_size);
    gif_encoder.end_code = static_cast<std::uint16_t>(gif_encoder.clear_code + 1);
    gif_encoder.first_free = static_cast<std::uint16_t>(gif_encoder.clear_code + 2);

    output.used = 0;
    if (!create_output()) return gif_create_failed;
    if (!write_header(min_code_size)) {
        close_output();
        return gif_header_failed;
    }
    // Raster data, terminator and trailer form one stage: a failure anywhere
    // in it leaves a file that is no longer a valid stream.
    gif_encoder.write_failed = false;
    compress();
    write_byte(block_terminator);
    write_byte(trailer);
    flush_output();
    if (gif_encoder.write_failed) {
        close_output();
        return gif_data_failed;
    }
    if (!close_output()) return gif_close_failed;
    return gif_ok;
}
