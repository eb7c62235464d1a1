#include "test_util.h"

#include "fatal.h"
#include "gif_encoder.h"
#include "gif_encoder_state.h"
#include "pcx_reader.h"
#include "platform.h"
#include "run.h"

#include <gtest/gtest.h>

using namespace togif;

std::int16_t encode_to(const std::string& name, std::uint16_t bits, const Bytes& pixels,
                       const Bytes& palette, std::uint16_t width, std::uint16_t height,
                       std::uint16_t background)
{
    Bytes table = palette;
    table.resize(std::size_t{3} << bits, 0);
    ImageDesc d{};
    d.width = d.screen_width = width != 0 ? width : static_cast<std::uint16_t>(pixels.size());
    d.height = d.screen_height = height != 0 ? height : 1;
    d.background = background;
    d.bits = bits;
    d.pixel_count = static_cast<std::uint32_t>(pixels.size());
    d.palette = table.data();
    d.pixels = pixels.data();
    d.out_name = name.c_str();
    return encode_gif(d);
}

Encoded encode_pixels(std::uint16_t bits, const Bytes& pixels, const Bytes& palette,
                      std::uint16_t width, std::uint16_t height, std::uint16_t background)
{
    TempDir dir;
    const std::string name = dir.file("OUT.GIF");
    Encoded e;
    e.result = encode_to(name, bits, pixels, palette, width, height, background);
    e.file = read_file(name);
    return e;
}

ReadOutcome read_pcx_file(const std::string& path)
{
    ReadOutcome r;
    PcxHeader header{};
    set_program_name("togif");
    set_failing_name("NAME");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    try {
        read_pcx(path.c_str(), r.desc, header);
    } catch (const NameFailed&) {
        r.exit_status = exit_fatal;
    }
    r.console = testing::internal::GetCapturedStdout();
    r.errors = testing::internal::GetCapturedStderr();
    if (r.exit_status < 0) {
        r.pixels.assign(r.desc.pixels, r.desc.pixels + r.desc.pixel_count);
        r.palette.assign(r.desc.palette, r.desc.palette + 768);
    }
    release_picture();
    return r;
}

ReadOutcome read_pcx_bytes(const Bytes& file)
{
    TempDir dir;
    write_file(dir.file("IN.PCX"), file);
    return read_pcx_file(dir.file("IN.PCX"));
}

std::string fatal_line(const std::string& message)
{
    return "togif: NAME: Fatal error - " + message + ".\n";
}
