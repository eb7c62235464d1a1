// The programs' codecs over files by name: one GIF decoder for the process
// (gif_decoder, set_on_*, decode_gif(name)) and the GIF writer of
// encode_gif(desc), on the library's contexts.
#include "cli/gif_files.h"

#include "cli/file_io.h"
#include "gif_encoder_state.h"
#include "cli/files.h"

namespace {

struct Slots {
    GifLineCallback on_line = nullptr;
    GifPaletteCallback on_palette = nullptr;
    GifErrorCallback on_error = nullptr;
    GifImageEndCallback on_image_end = nullptr;
    GifImageStartCallback on_image_start = nullptr;
};

// Calls the slot of the same name, if it is set.
constexpr GifCallbacks forwarding{
    [](void* user) {
        if (auto f = static_cast<Slots*>(user)->on_line) f();
    },
    [](void* user, std::int16_t count, const std::uint8_t* palette) {
        if (auto f = static_cast<Slots*>(user)->on_palette) f(count, palette);
    },
    [](void* user, const char* message) {
        if (auto f = static_cast<Slots*>(user)->on_error) f(message);
    },
    [](void* user) {
        if (auto f = static_cast<Slots*>(user)->on_image_end) f();
    },
    [](void* user, std::int16_t background) {
        if (auto f = static_cast<Slots*>(user)->on_image_start) f(background);
    },
};

// Static, so that it costs no allocation (and no memory until a file is
// decoded: its pages stay untouched until then).
struct ProgramDecoder {
    GifDecodeContext context;
    Slots slots;
};
ProgramDecoder program;

// Closes the file on every way out, a callback's throw included.
struct FileHandle {
    int handle;
    ~FileHandle()
    {
        if (handle >= 0) os_close(handle);
    }
};

// The writer's record for the process, static so that it costs no
// allocation.
GifEncodeContext program_encoder;

} // namespace

GifDecoder& gif_decoder = program.context.record;

void set_on_line(GifLineCallback callback) { program.slots.on_line = callback; }
void set_on_palette(GifPaletteCallback callback) { program.slots.on_palette = callback; }
void set_on_error(GifErrorCallback callback) { program.slots.on_error = callback; }
void set_on_image_end(GifImageEndCallback callback) { program.slots.on_image_end = callback; }
void set_on_image_start(GifImageStartCallback callback) { program.slots.on_image_start = callback; }
void reset_gif_callbacks() { program.slots = Slots{}; }

std::int16_t decode_gif(const char* name)
{
    FileHandle file{os_open_read(name)};
    if (file.handle < 0) return gif_result_not_found;
    gifpcx::ByteSource source = file_source(file.handle);
    program.context.callbacks = forwarding;
    program.context.user = &program.slots;
    return decode_gif(program.context, source);
}

std::int16_t encode_gif(const ImageDesc& desc)
{
    int handle = os_create(desc.out_name);
    if (handle < 0) return gif_create_failed;
    gifpcx::ByteSink sink = file_sink(handle);
    const std::int16_t result = encode_gif(program_encoder, desc, sink);
    // After a failed write the close leaves the output as it was.
    const bool closed = os_close(handle);
    if (result != gif_ok) return result;
    return closed ? gif_ok : gif_close_failed;
}
