#include "gif_encoder.h"

#include "gif_encoder_state.h"
#include "lzw_encoder.h"
#include "byte_sink.h"


namespace {

constexpr std::uint8_t signature[6] = {'G', 'I', 'F', '8', '7', 'a'};
constexpr std::uint8_t image_separator = 0x2C;
constexpr std::uint8_t block_terminator = 0x00;
constexpr std::uint8_t trailer = 0x3B;
constexpr std::uint8_t global_table_flags = 0x90;  // table present, colour resolution field 1

void write_word(gifpcx::ByteSink& sink, std::uint16_t value)
{
    sink.write_byte(static_cast<std::uint8_t>(value & 0xFF));
    sink.write_byte(static_cast<std::uint8_t>(value >> 8));
}

// Everything from the signature to the LZW minimum code size, handed on by
// itself. True when every write went through.
bool write_header(GifEncoder& g, gifpcx::ByteSink& sink, std::uint8_t min_code_size)
{
    const ImageDesc& d = g.desc;
    const std::uint8_t size_field = static_cast<std::uint8_t>(d.bits - 1);
    sink.write_block(signature, sizeof signature);
    write_word(sink, d.screen_width);
    write_word(sink, d.screen_height);
    sink.write_byte(static_cast<std::uint8_t>(global_table_flags + size_field));
    sink.write_byte(static_cast<std::uint8_t>(d.background & 0xFF));
    sink.write_byte(0);
    sink.write_block(d.palette, std::size_t{3} << d.bits);
    sink.write_byte(image_separator);
    write_word(sink, d.left);
    write_word(sink, d.top);
    write_word(sink, d.width);
    write_word(sink, d.height);
    sink.write_byte(size_field);
    sink.write_byte(min_code_size);
    return sink.flush();
}

} // namespace

std::int16_t encode_gif(GifEncodeContext& context, const ImageDesc& desc, gifpcx::ByteSink& sink)
{
    GifEncoder& g = context.record;
    g = GifEncoder{};
    g.handle = -1;
    g.desc = desc;
    const std::uint8_t min_code_size = static_cast<std::uint8_t>(desc.bits == 1 ? 2 : desc.bits);
    g.clear_code = static_cast<std::uint16_t>(1u << min_code_size);
    g.end_code = static_cast<std::uint16_t>(g.clear_code + 1);
    g.first_free = static_cast<std::uint16_t>(g.clear_code + 2);

    if (!write_header(g, sink, min_code_size)) {
        g.write_failed = true;
        return gif_header_failed;
    }
    // Raster data, terminator and trailer form one stage: a failure anywhere
    // in it leaves a stream that is no longer valid.
    compress(g, sink);
    sink.write_byte(block_terminator);
    sink.write_byte(trailer);
    if (!sink.flush()) {
        g.write_failed = true;
        return gif_data_failed;
    }
    return gif_ok;
}
