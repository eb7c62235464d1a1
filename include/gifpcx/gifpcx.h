/* gifpcx: GIF and PCX pictures in memory, and the two conversions of the
 * topcx and togif programs, byte for byte.
 *
 * Rules that hold for every call:
 * - Every call that can fail returns a status (GIFPCX_OK is 0); the text of
 *   any status is gifpcx_status_text(status), the text the programs print.
 * - The library prints nothing, never ends the process, lets no exception
 *   out, and reads and writes only the memory and callbacks it is handed.
 * - It keeps no state of its own: everything lives in the contexts and
 *   records that the caller passes, so two threads may work at once, each
 *   with its own. One context is used by one thread at a time.
 * - Memory that the library hands over (pixels, output bytes) is freed by
 *   the caller with gifpcx_free (pictures: gifpcx_picture_free).
 * - Limits: a call allocates a picture only when it is within the limits
 *   in force (gifpcx_limits); a larger one is refused with
 *   GIFPCX_TOO_LARGE before anything is allocated. */
#ifndef GIFPCX_GIFPCX_H
#define GIFPCX_GIFPCX_H

#include "gifpcx/io.h"

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32) && defined(GIFPCX_SHARED)
#  ifdef GIFPCX_BUILDING
#    define GIFPCX_API __declspec(dllexport)
#  else
#    define GIFPCX_API __declspec(dllimport)
#  endif
#elif defined(__GNUC__)
#  define GIFPCX_API __attribute__((visibility("default")))
#else
#  define GIFPCX_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define GIFPCX_VERSION_MAJOR 1
#define GIFPCX_VERSION_MINOR 0
#define GIFPCX_VERSION_PATCH 0

/* "1.0.0": the version of the library linked. */
GIFPCX_API const char* gifpcx_version(void);

typedef enum gifpcx_status {
    GIFPCX_OK = 0,
    GIFPCX_NOT_GIF = 1,              /* "Not a GIF file": the first byte is not 'G' */
    GIFPCX_CORRUPTED = 2,            /* "File corrupted": a stream that ends early or is malformed */
    GIFPCX_BAD_DATA = 3,             /* "Error reading data": unreadable GIF raster data */
    GIFPCX_NO_MEMORY = 4,            /* "Can't allocate memory" (also a GIF picture of a side 0 or
                                        32768 and more, which the programs refuse so) */
    GIFPCX_NO_LINE_BUFFER = 5,       /* "Can't allocate line buffer": a GIF without a colour map
                                        and no depth carried from an earlier one */
    GIFPCX_CANT_READ_IMAGE = 6,      /* "Can't read image": PCX image data that ends early */
    GIFPCX_CANT_READ_PALETTE = 7,    /* "Can't read palette": a cut or unreadable palette tail */
    GIFPCX_WRITE_FAILED = 8,         /* "Can't write file": the writer refused, or memory ran out */
    GIFPCX_HEADER_WRITE_FAILED = 9,  /* "Can't write file", before any picture data was written */
    GIFPCX_NO_IMAGE = 10,            /* "No image": a GIF stream whose trailer comes before any
                                        image (the programs write no file and count it a success) */
    GIFPCX_TOO_LARGE = 11,           /* "Picture too large": beyond the limits in force */
    GIFPCX_INVALID_ARGUMENT = 12     /* "Invalid argument": a null pointer or a value out of range */
} gifpcx_status;

/* The text of a status, a static string (never null): "Ok" for GIFPCX_OK,
 * the texts above, "Unknown error" for any other value. */
GIFPCX_API const char* gifpcx_status_text(int status);

/* Frees memory that the library handed over. Null is ignored. */
GIFPCX_API void gifpcx_free(void* block);

/* ---- Limits ---------------------------------------------------------------
 * max_pixels: width x height of a picture a call may allocate;
 * max_bytes:  bytes it may allocate for one picture (3 per pixel for RGB).
 * 0 in a field means no limit beyond the formats' own. The defaults are what
 * the programs accept: GIF pictures below 32768 x 32768, PCX pictures up to
 * 65535 x 65535 (gifpcx_default_limits). */
typedef struct gifpcx_limits {
    uint64_t max_pixels;
    uint64_t max_bytes;
} gifpcx_limits;

GIFPCX_API gifpcx_limits gifpcx_default_limits(void);

/* ---- Pictures --------------------------------------------------------------
 * bits 1..8: pixels holds width x height colour indices, row after row from
 * the top, and palette the first 2^bits of 256 RGB triples. bits 24: pixels
 * holds width x height RGB triples and the palette is unused. A decoded GIF
 * without any colour map has bits 0 and a zeroed palette (the writers take
 * 1..8 only). */
typedef struct gifpcx_picture {
    uint32_t width;
    uint32_t height;
    uint32_t bits;
    uint8_t palette[768];
    uint8_t* pixels; /* allocated by the library: gifpcx_picture_free */
} gifpcx_picture;

/* Frees the picture's pixels and sets it to zero. Null is ignored. */
GIFPCX_API void gifpcx_picture_free(gifpcx_picture* picture);

/* ---- Contexts ----------------------------------------------------------------
 * One context serves every call below: the GIF decoder's, the GIF writer's
 * and the PCX reader's work areas (about 600 KiB, reused from call to call)
 * and the limits. Null when there is no memory. */
typedef struct gifpcx_context gifpcx_context;

GIFPCX_API gifpcx_context* gifpcx_context_new(void);
GIFPCX_API void gifpcx_context_free(gifpcx_context* context);
/* Sets the limits of the context's later calls (null: the defaults). */
GIFPCX_API int gifpcx_context_set_limits(gifpcx_context* context, const gifpcx_limits* limits);

/* Where the context's later calls get the pictures' memory: `zalloc`
 * returns a zero-filled block of n bytes that free() releases, or null
 * (null: calloc). A program may know how its system serves large blocks
 * fastest. */
typedef void* (*gifpcx_zalloc_fn)(size_t n);
GIFPCX_API int gifpcx_context_set_allocator(gifpcx_context* context, gifpcx_zalloc_fn zalloc);

/* The moments of a conversion (gifpcx_gif_to_pcx, gifpcx_pcx_to_gif) that a
 * program shows, as topcx and togif show them: on_reading when the input's
 * picture is about to be read (a GIF: its image descriptor is read and the
 * picture allocated; a PCX: before its header), on_writing when the picture
 * is read and its output is about to be written. Either may be null; null
 * events: none. */
typedef struct gifpcx_conversion_info gifpcx_conversion_info;
typedef struct gifpcx_events {
    void (*on_reading)(void* user);
    void (*on_writing)(void* user, const gifpcx_conversion_info* info);
    void* user;
} gifpcx_events;
GIFPCX_API int gifpcx_context_set_events(gifpcx_context* context, const gifpcx_events* events);

/* ---- GIF decoding --------------------------------------------------------------
 * The first image of a GIF stream (an animation's first frame), with the
 * colour map in force for it. */

/* The whole picture: `picture` gets its size, depth, palette and pixels
 * (rows that the data did not fill are 0). */
GIFPCX_API int gifpcx_gif_decode(gifpcx_context* context, const gifpcx_reader* in, gifpcx_picture* picture);
GIFPCX_API int gifpcx_gif_decode_memory(gifpcx_context* context, const uint8_t* data, size_t size,
                                        gifpcx_picture* picture);

/* Line by line: `on_start` once the image's size and colour map are known
 * (palette: 2^bits RGB triples; bits 0 when the stream has no colour map),
 * then `on_line` for each line in the order the stream holds them (an
 * interlaced image's four passes), each with its picture row. Either may be
 * null. A non-zero return from either stops the decoding, which then
 * returns that value. No picture is allocated. */
typedef int (*gifpcx_gif_start_fn)(void* user, uint32_t width, uint32_t height, uint32_t bits,
                                   const uint8_t* palette);
typedef int (*gifpcx_gif_line_fn)(void* user, uint32_t row, const uint8_t* pixels, uint32_t width);
GIFPCX_API int gifpcx_gif_decode_lines(gifpcx_context* context, const gifpcx_reader* in, gifpcx_gif_start_fn on_start,
                                       gifpcx_gif_line_fn on_line, void* user);

/* ---- PCX reading ---------------------------------------------------------------
 * Every form the programs read: 1 to 4 bit planes, packed 2- and 4-bit
 * pixels, 5 to 8 bits a byte, 24-bit (8 bits x 3 planes) and RGBA (x 4,
 * alpha dropped); run-length coded, or stored (encoding 0). The palette tail
 * of 256-colour files is found with the reader's seek_end; without one the
 * bytes after the image are read to their end. */

/* As indexed pixels (bits 1..8). 24-bit files are reduced to at most 256
 * colours as togif does (exact at 256 or fewer). `palette`, when not null,
 * is the carried palette: 256 RGB triples that the file replaces only as far
 * as it supplies colours (togif's behaviour from file to file); on success it
 * holds the picture's palette, on failure it is as it was. */
GIFPCX_API int gifpcx_pcx_read(gifpcx_context* context, const gifpcx_reader* in, gifpcx_picture* picture,
                               uint8_t palette[768]);
GIFPCX_API int gifpcx_pcx_read_memory(gifpcx_context* context, const uint8_t* data, size_t size,
                                      gifpcx_picture* picture, uint8_t palette[768]);
/* As RGB triples (bits 24), whatever the form: colours as stored, never
 * reduced. */
GIFPCX_API int gifpcx_pcx_read_rgb(gifpcx_context* context, const gifpcx_reader* in, gifpcx_picture* picture);

/* ---- Writing ---------------------------------------------------------------------
 * `out` null: the bytes go to memory, handed over in *data and *size (free
 * with gifpcx_free); otherwise to the writer, and data and size may be null. */

/* A flag of gifpcx_pcx_write, gifpcx_gif_to_pcx and gifpcx_gif_to_pcx_memory:
 * every picture in the 8-bit form: 8 bits, 1 plane, bytes_per_line = width,
 * the 769-byte palette tail with the picture's colours and the unused entries
 * black, the header's 48 colour bytes the standard EGA table; pixel values
 * kept. Many readers in use today show the plane forms of 1 to 4 bits
 * wrongly; this form they all show. A picture of 8 bits comes out as without
 * the flag. */
#define GIFPCX_PCX_8BIT 1u

/* The GIF87a file that togif writes for an indexed picture (bits 1..8,
 * every pixel below 2^bits). */
GIFPCX_API int gifpcx_gif_write(gifpcx_context* context, const gifpcx_picture* picture, const gifpcx_writer* out,
                                uint8_t** data, size_t* size);

/* The PCX file that topcx writes for an indexed picture: 1 to 4 bit planes
 * with the palette in the header for up to 16 colours, 8 bits a pixel with
 * the 769-byte palette tail for more. flags: 0 or GIFPCX_PCX_8BIT; any other
 * value is GIFPCX_INVALID_ARGUMENT. */
GIFPCX_API int gifpcx_pcx_write(const gifpcx_picture* picture, unsigned flags, const gifpcx_writer* out,
                                uint8_t** data, size_t* size);

/* ---- Colour reduction ---------------------------------------------------------------
 * A picture of width x height RGB triples to at most 256 colours, as togif
 * reduces 24-bit files: exact at 256 colours or fewer (the colours in the
 * order they first appear), otherwise a palette of its own with error
 * diffusion where the picture is smooth. indices (width x height bytes) may
 * be rgb itself. palette gets 256 RGB triples, black past the count;
 * *colours the count used. */
GIFPCX_API int gifpcx_reduce_colours(const uint8_t* rgb, uint32_t width, uint32_t height, uint8_t* indices,
                                     uint8_t palette[768], uint32_t* colours);

/* ---- The programs' conversions --------------------------------------------------------
 * Exactly the bytes of topcx and togif. The state that the programs carry
 * from file to file is the caller's to keep: pass the same record to each
 * call of a batch to get the programs' behaviour, or a fresh one (zeroed)
 * for each file on its own. On failure the record is as it was, with two
 * exceptions, as in the programs: a GIF without an image (GIFPCX_NO_IMAGE)
 * still passes on the depth of its colour map; a PCX whose GIF could not be
 * written (GIFPCX_HEADER_WRITE_FAILED or GIFPCX_WRITE_FAILED) was read, and
 * its palette carries on. */

/* topcx: the colour depth of the last colour map, which a GIF without one
 * is written with (0 before any). */
typedef struct gifpcx_topcx_state {
    int16_t colour_bits;
} gifpcx_topcx_state;

/* togif: the palette area, of which a file replaces only what it supplies. */
typedef struct gifpcx_togif_state {
    uint8_t palette[768];
} gifpcx_togif_state;

/* What the conversion found, for a caller that reports it as the programs
 * do ("Image size: W x H, C colours"). */
struct gifpcx_conversion_info {
    uint32_t width;
    uint32_t height;
    uint32_t colours;
};

/* GIF to PCX. flags: 0, or GIFPCX_PCX_8BIT for the 8-bit form at every
 * depth (its tail the 2^bits colours of the colour map in force, black for a
 * GIF without one, as in the plane forms; a pixel keeps the low bits that a
 * plane file would keep); any other value is GIFPCX_INVALID_ARGUMENT. state
 * and info may be null. GIFPCX_NO_IMAGE: a stream without an image, for
 * which nothing is written. */
GIFPCX_API int gifpcx_gif_to_pcx(gifpcx_context* context, const gifpcx_reader* in, unsigned flags,
                                 gifpcx_topcx_state* state, const gifpcx_writer* out, uint8_t** data, size_t* size,
                                 gifpcx_conversion_info* info);
GIFPCX_API int gifpcx_gif_to_pcx_memory(gifpcx_context* context, const uint8_t* gif, size_t gif_size, unsigned flags,
                                        gifpcx_topcx_state* state, uint8_t** pcx, size_t* pcx_size);

/* PCX to GIF. state and info may be null. */
GIFPCX_API int gifpcx_pcx_to_gif(gifpcx_context* context, const gifpcx_reader* in, gifpcx_togif_state* state,
                                 const gifpcx_writer* out, uint8_t** data, size_t* size,
                                 gifpcx_conversion_info* info);
GIFPCX_API int gifpcx_pcx_to_gif_memory(gifpcx_context* context, const uint8_t* pcx, size_t pcx_size,
                                        gifpcx_togif_state* state, uint8_t** gif, size_t* gif_size);

#ifdef __cplusplus
}
#endif

#endif
