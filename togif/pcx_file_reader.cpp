// The programs' PCX reader over files by name: one reader for the process,
// with its "Reading" line and its failures through fatal_error.
#include "pcx_file_reader.h"

#include "cli/file_io.h"
#include "cli/fatal.h"
#include "cli/console.h"
#include "cli/files.h"
#include "cli/memory.h"


namespace togif {

namespace {

// The programs' reader over files by name: one context for the process.
PcxReadContext program_reader;

// Closes the file on every way out, a failure's throw included.
struct InputFile {
    int handle;
    ~InputFile()
    {
        if (handle >= 0) os_close(handle);
    }
};

// Pictures from the platform's allocator, which knows how large blocks are
// served fastest.
void* program_allocator(std::size_t n)
{
    return mem_alloc(n).release();
}

} // namespace

const std::uint8_t* reader_palette()
{
    return program_reader.palette_area;
}

void release_picture()
{
    program_reader.picture.reset();
}

void read_pcx(const char* name, ImageDesc& desc, PcxHeader& header)
{
    program_reader.picture.reset();
    desc = ImageDesc{};
    header = PcxHeader{};
    console_print("Reading %s\r", name);
    InputFile file{os_open_read(name)};
    if (file.handle < 0) fatal_error("File not found");
    program_reader.allocator = program_allocator;
    gifpcx::ByteSource source = file_source(file.handle);
    const std::int16_t result = read_pcx(program_reader, source, desc, header);
    if (result != pcx_ok) fatal_error(pcx_result_text(result));
}

} // namespace togif
