/* A program of the library's users: converts a GIF held in memory to PCX
 * through the installed headers and library alone. */
#include <gifpcx/gifpcx.h>

#include <stdio.h>
#include <string.h>

/* 2 x 2 pixels, 2 colours (black, white), GIF87a. */
static const uint8_t gif[] = {
    'G', 'I', 'F', '8', '7', 'a',
    0x02, 0x00, 0x02, 0x00, 0x80, 0x00, 0x00, /* screen: 2 x 2, 2-entry colour map */
    0x00, 0x00, 0x00, 0xff, 0xff, 0xff,       /* colour map */
    0x2c, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x02, 0x00, 0x00, /* image 2 x 2 */
    0x02, 0x03, 0x44, 0x02, 0x05, 0x00,       /* LZW: clear 0 1 1 0 end */
    0x3b};

int main(void)
{
    gifpcx_context* context = gifpcx_context_new();
    uint8_t* pcx = NULL;
    size_t pcx_size = 0;
    int status;

    if (context == NULL) {
        fprintf(stderr, "no context\n");
        return 1;
    }
    status = gifpcx_gif_to_pcx_memory(context, gif, sizeof gif, 0, NULL, &pcx, &pcx_size);
    gifpcx_context_free(context);
    if (status != GIFPCX_OK) {
        fprintf(stderr, "status %d: %s\n", status, gifpcx_status_text(status));
        return 1;
    }
    if (pcx_size < 128 || pcx[0] != 10) {
        fprintf(stderr, "not a PCX file: %zu bytes, first byte %d\n", pcx_size, pcx_size > 0 ? pcx[0] : -1);
        gifpcx_free(pcx);
        return 1;
    }
    printf("gifpcx %s: %zu PCX bytes\n", gifpcx_version(), pcx_size);
    gifpcx_free(pcx);
    return strcmp(gifpcx_status_text(GIFPCX_TOO_LARGE), "Picture too large") == 0 ? 0 : 1;
}
