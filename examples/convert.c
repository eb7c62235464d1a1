/* convert IN OUT: a GIF file to the PCX file topcx writes for it, or a PCX
 * file to the GIF file togif writes, chosen by the input's first byte. The
 * whole file is read into memory and converted there. */
#include <gifpcx/gifpcx.h>

#include <stdio.h>
#include <stdlib.h>

/* The file's bytes in a block of its own (free it), or null. */
static uint8_t* read_all(const char* path, size_t* size)
{
    FILE* f = fopen(path, "rb");
    uint8_t* data = NULL;
    size_t used = 0, capacity = 0;
    if (f == NULL) return NULL;
    for (;;) {
        if (used == capacity) {
            uint8_t* bigger = realloc(data, capacity = capacity * 2 + 4096);
            if (bigger == NULL) break;
            data = bigger;
        }
        const size_t n = fread(data + used, 1, capacity - used, f);
        used += n;
        if (n == 0) {
            if (ferror(f) || used == 0) break;
            fclose(f);
            *size = used;
            return data;
        }
    }
    fclose(f);
    free(data);
    return NULL;
}

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: %s INPUT OUTPUT\n", argv[0]);
        return 2;
    }
    size_t in_size = 0, out_size = 0;
    uint8_t* in = read_all(argv[1], &in_size);
    if (in == NULL) {
        fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[1]);
        return 1;
    }
    gifpcx_context* context = gifpcx_context_new();
    uint8_t* out = NULL;
    int status = GIFPCX_NO_MEMORY;
    if (context != NULL && in[0] == 'G')
        status = gifpcx_gif_to_pcx_memory(context, in, in_size, 0, NULL, &out, &out_size);
    else if (context != NULL && in[0] == 10)
        status = gifpcx_pcx_to_gif_memory(context, in, in_size, NULL, &out, &out_size);
    else if (context != NULL)
        status = GIFPCX_NOT_GIF;
    int failed = status != GIFPCX_OK;
    if (failed) fprintf(stderr, "%s: %s: %s\n", argv[0], argv[1], gifpcx_status_text(status));
    if (!failed) {
        FILE* f = fopen(argv[2], "wb");
        failed = f == NULL || fwrite(out, 1, out_size, f) != out_size;
        if (f != NULL && fclose(f) != 0) failed = 1;
        if (failed) fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[2]);
    }
    gifpcx_free(out);
    gifpcx_context_free(context);
    free(in);
    return failed;
}
