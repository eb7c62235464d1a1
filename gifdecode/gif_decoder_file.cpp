// The programs' one decoder over files by name, on the decoder's context.
#include "gif_decoder.h"

#include "byte_source.h"
#include "platform.h"

#include <new>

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

// A source over an open file handle.
std::int64_t read_handle(void* user, std::uint8_t* buffer, std::size_t size)
{
    constexpr std::size_t most = std::size_t{1} << 30;
    return os_read(*static_cast<int*>(user), buffer, static_cast<std::uint32_t>(size < most ? size : most));
}

// Closes the file on every way out, a callback's throw included.
struct FileHandle {
    int handle;
    ~FileHandle()
    {
        if (handle >= 0) os_close(handle);
    }
};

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
    gifpcx::ByteSource source(gifpcx_reader{read_handle, nullptr, &file.handle});
    if (!source.ready()) throw std::bad_alloc();
    program.context.callbacks = forwarding;
    program.context.user = &program.slots;
    return decode_gif(program.context, source);
}
