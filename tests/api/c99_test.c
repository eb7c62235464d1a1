/* The public header as a C99 program sees it: a GIF converted in memory to
 * the bytes topcx writes for it, and back. A plain program: exit status 0
 * when every check holds. */
#include "gifpcx/gifpcx.h"

#include <stdio.h>
#include <string.h>

/* A 4 x 2 picture of 4 colours (0 1 2 3 / 3 2 1 0), as togif writes it. */
static const uint8_t gif[] = {
    'G', 'I', 'F', '8', '7', 'a', 4, 0, 2, 0, 0x91, 0, 0,
    0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255,
    ',', 0, 0, 0, 0, 4, 0, 2, 0, 1,
    2, 5, 0x44, 0x34, 0x23, 0x01, 0x05, 0,
    ';'};

static int failures = 0;

static void check(int ok, const char* what)
{
    if (!ok) {
        fprintf(stderr, "failed: %s\n", what);
        ++failures;
    }
}

int main(void)
{
    gifpcx_context* context = gifpcx_context_new();
    uint8_t* pcx = NULL;
    size_t pcx_size = 0;
    uint8_t* back = NULL;
    size_t back_size = 0;
    gifpcx_topcx_state state = {0};
    gifpcx_picture picture;
    int status;

    check(context != NULL, "context");
    if (context == NULL) return 1;
    check(strcmp(gifpcx_version(), "1.0.0") == 0, "version");
    check(strcmp(gifpcx_status_text(GIFPCX_NO_LINE_BUFFER), "Can't allocate line buffer") == 0, "status text");

    status = gifpcx_gif_to_pcx_memory(context, gif, sizeof gif, 0, &state, &pcx, &pcx_size);
    check(status == GIFPCX_OK, gifpcx_status_text(status));
    check(state.colour_bits == 2, "carried depth");
    if (status == GIFPCX_OK) {
        /* 2 bit planes of 1 byte a line after the header; 0xC0 needs a
         * run of 1 in front of it. */
        static const uint8_t data[] = {0x50, 0x30, 0xA0, 0xC1, 0xC0};
        check(pcx_size == 128 + sizeof data, "PCX size");
        check(pcx[0] == 10 && pcx[1] == 5 && pcx[2] == 1 && pcx[3] == 1, "PCX header start");
        check(pcx[8] == 3 && pcx[10] == 1 && pcx[65] == 2 && pcx[66] == 1, "PCX size and planes");
        check(memcmp(pcx + 16, gif + 13, 12) == 0, "PCX colour map");
        check(pcx_size == 128 + sizeof data && memcmp(pcx + 128, data, sizeof data) == 0, "PCX lines");

        /* Back to the same GIF bytes. */
        status = gifpcx_pcx_to_gif_memory(context, pcx, pcx_size, NULL, &back, &back_size);
        check(status == GIFPCX_OK, gifpcx_status_text(status));
        check(status == GIFPCX_OK && back_size == sizeof gif && memcmp(back, gif, sizeof gif) == 0, "GIF bytes");
        memset(&picture, 0, sizeof picture);
        if (status == GIFPCX_OK) status = gifpcx_gif_decode_memory(context, back, back_size, &picture);
        check(status == GIFPCX_OK, "decode");
        if (status == GIFPCX_OK) {
            static const uint8_t pixels[] = {0, 1, 2, 3, 3, 2, 1, 0};
            check(picture.width == 4 && picture.height == 2 && picture.bits == 2, "picture size");
            check(memcmp(picture.pixels, pixels, sizeof pixels) == 0, "pixels");
            check(memcmp(picture.palette, gif + 13, 12) == 0, "palette");
        }
        gifpcx_picture_free(&picture);
    }
    gifpcx_free(pcx);
    gifpcx_free(back);
    gifpcx_context_free(context);
    if (failures == 0) printf("ok\n");
    return failures == 0 ? 0 : 1;
}
