/*
 * Adapts open file handles to the library's reader and writer callbacks: each callback gets the
 * handle's address as its user pointer and forwards to the platform layer.
 */
#include "file_io.h"

#include "platform.h"

#include <cstddef>
#include <cstdint>

namespace {

std::uint8_t input_buffer[gifpcx::ByteSource::buffer_size];
std::uint8_t output_buffer[gifpcx::ByteSink::buffer_size];

std::int64_t read_handle(void* user, std::uint8_t* buffer, std::size_t size)
{
    // Capped at 1 GiB so that the byte count fits os_read's signed 32-bit result.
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

gifpcx::ByteSource file_source(int& handle)
{
    // Holds the address of handle, so the caller's variable must outlive the source.
    return gifpcx::ByteSource(gifpcx_reader{read_handle, seek_handle, &handle}, input_buffer, sizeof input_buffer);
}

gifpcx::ByteSink file_sink(int& handle)
{
    return gifpcx::ByteSink(gifpcx_writer{write_handle, &handle}, output_buffer);
}
