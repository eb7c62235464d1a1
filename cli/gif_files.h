// The programs' codecs over files by name, on the library's contexts: one
// GIF decoder for the process, with callbacks that take no pointer, and the
// GIF writer into a whole-or-nothing output file.
#pragma once

#include "gif_decoder.h"
#include "gif_encoder.h"

#include <cstdint>

// ---- The decoder -------------------------------------------------------------

extern GifDecoder& gif_decoder;

using GifLineCallback = void (*)();
using GifPaletteCallback = void (*)(std::int16_t count, const std::uint8_t* palette);
using GifErrorCallback = void (*)(const char* message);
using GifImageEndCallback = void (*)();
using GifImageStartCallback = void (*)(std::int16_t background);

void set_on_line(GifLineCallback callback);
void set_on_palette(GifPaletteCallback callback);
// It is meant not to return. If it does return (a test or fuzz harness), the
// image's raster data is abandoned and decode_gif returns gif_result_corrupted.
void set_on_error(GifErrorCallback callback);
void set_on_image_end(GifImageEndCallback callback);
void set_on_image_start(GifImageStartCallback callback);
// Puts the do-nothing routine back into every slot.
void reset_gif_callbacks();

// Decodes the GIF file of that name (gif_result_not_found when it cannot be
// opened). A callback may leave by throwing; the file is closed on the way out.
std::int16_t decode_gif(const char* name);

// ---- The writer --------------------------------------------------------------

// desc as the GIF file desc.out_name, through the whole-or-nothing outputs
// of files.h. Returns one of the gif_* results.
std::int16_t encode_gif(const ImageDesc& desc);
