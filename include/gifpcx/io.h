/* Where the library's bytes come from and go to: the caller's memory, or
 * callbacks that the caller provides, each with a pointer of its own that
 * the library hands back untouched. The library opens no file by name. */
#ifndef GIFPCX_IO_H
#define GIFPCX_IO_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A source of bytes.
 *   read:     puts up to `size` bytes into `buffer`; returns how many came
 *             (0 only at the end of the bytes), or -1 on an error.
 *   seek_end: optional (NULL when the bytes cannot be sought, such as a
 *             pipe): moves to `offset` bytes before the end (offset <= 0)
 *             and returns the new position counted from the start, or -1.
 *             A reader that needs the end of a file (the PCX palette) keeps
 *             the bytes in memory instead when there is none.
 *   user:     handed to both as it is. */
typedef struct gifpcx_reader {
    int64_t (*read)(void* user, uint8_t* buffer, size_t size);
    int64_t (*seek_end)(void* user, int64_t offset);
    void* user;
} gifpcx_reader;

/* A sink of bytes.
 *   write: takes all `size` bytes; returns 0, or any other value on an
 *          error (the call that writes then fails; nothing more is written).
 *   user:  handed to it as it is. */
typedef struct gifpcx_writer {
    int (*write)(void* user, const uint8_t* data, size_t size);
    void* user;
} gifpcx_writer;

#ifdef __cplusplus
}
#endif

#endif
