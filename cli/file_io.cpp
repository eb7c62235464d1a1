/*
 * Connects open file handles to the library's read, seek and write callbacks. Each callback
 * receives a pointer, either to the caller's int or to an OutputFile, and passes the call on to
 * files.h. Every source made here uses the same static input buffer and every sink the same output
 * buffer, so two sources in use at once would overwrite each other's bytes.
 */
#include "cli/file_io.h"

#include "cli/files.h"

#include <cstddef>
#include <cstdint>

namespace {

std::uint8_t input_buffer[gifpcx::ByteSource::buffer_size];
std::uint8_t output_buffer[gifpcx::ByteSink::buffer_size];

std::int64_t read_handle(void* user, std::uint8_t* buffer, std::size_t size)
{
    // The cap keeps the count within os_read's 32-bit parameter and signed result: a request for 3
    // GiB asks for 1 GiB.
    constexpr std::size_t most = std::size_t{1} << 30;
    return os_read(*static_cast<int*>(user), buffer, static_cast<std::uint32_t>(size < most ? size : most));
}

std::int64_t seek_handle(void* user, std::int64_t offset)
{
    return os_seek_end(*static_cast<int*>(user), offset);
}

int write_handle(void* user, const std::uint8_t* data, std::size_t size)
{
    return os_write(*static_cast<int*>(user), data, size) ? 0 : 1;
}

} // namespace

// The reader keeps the address of handle, so the int must outlive the source.
gifpcx::ByteSource file_source(int& handle)
{
    return gifpcx::ByteSource(gifpcx_reader{read_handle, seek_handle, &handle}, input_buffer, sizeof input_buffer);
}

gifpcx::ByteSink file_sink(int& handle)
{
    return gifpcx::ByteSink(gifpcx_writer{write_handle, &handle}, output_buffer);
}

gifpcx_reader file_reader(int& handle)
{
    return gifpcx_reader{read_handle, seek_handle, &handle};
}

gifpcx_reader pipe_reader(int& handle)
{
    return gifpcx_reader{read_handle, nullptr, &handle};
}

int OutputFile::write(void* user, const std::uint8_t* data, std::size_t size)
{
    auto& out = *static_cast<OutputFile*>(user);
    if (out.handle_ < 0) {
        if (out.create_failed_) return 1;
        out.handle_ = os_create(out.name_);
        if (out.handle_ < 0) {
            out.create_failed_ = true;
            return 1;
        }
    }
    return os_write(out.handle_, data, size) ? 0 : 1;
}

bool OutputFile::close()
{
    if (handle_ < 0) return true;
    const bool closed = os_close(handle_);
    handle_ = -1;
    return closed;
}

void OutputFile::discard()
{
    if (handle_ >= 0) os_discard(handle_);
    handle_ = -1;
}
