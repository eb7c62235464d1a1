/*
 * Serves input through a window of bytes between read_pos_ and read_end_, which is the whole block
 * for memory and one buffer's worth for a callback. Block reads and skips loop over peek_read and
 * consume_read, and refill fetches the next window once the current one is used up. Callback
 * errors set error_, which stops further refills.
 */
#include "byte_source.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace gifpcx {

// With read_end_ at the full size, all bytes count as buffered, and running out of them means the
// end.
ByteSource::ByteSource(const std::uint8_t* data, std::size_t size)
    : memory_(true), data_(data), size_(size), read_end_(size)
{
}

ByteSource::ByteSource(const gifpcx_reader& reader)
    : reader_(reader), own_buffer_(new (std::nothrow) std::uint8_t[buffer_size])
{
    buffer_ = own_buffer_.get();
    buffer_bytes_ = buffer_size;
    data_ = buffer_;
    ready_ = data_ != nullptr;
    // A source with nothing to read from reads as an error.
    error_ = !ready_ || reader_.read == nullptr;
}

ByteSource::ByteSource(const gifpcx_reader& reader, std::uint8_t* buffer, std::size_t size)
    : reader_(reader), buffer_(buffer), buffer_bytes_(size), data_(buffer)
{
    ready_ = buffer != nullptr && size > 0;
    error_ = !ready_ || reader_.read == nullptr;
}

bool ByteSource::refill()
{
    if (memory_ || error_) return false;
    // Adding the old window's length before the reset keeps position() unchanged: 32768 bytes read
    // become base_ 32768 with read_pos_ 0.
    base_ += read_end_;
    read_pos_ = read_end_ = 0;
    const std::int64_t got = reader_.read(reader_.user, buffer_, buffer_bytes_);
    if (got <= 0 || static_cast<std::uint64_t>(got) > buffer_bytes_) {
        // Zero is a plain end of input; a negative count, or one larger than the buffer, is an
        // error.
        if (got != 0) error_ = true;
        return false;
    }
    read_end_ = static_cast<std::size_t>(got);
    return true;
}

int ByteSource::refill_and_read()
{
    if (!refill()) return end_of_file;
    // A successful refill brought at least one byte, so this index is valid.
    return data_[read_pos_++];
}

const std::uint8_t* ByteSource::peek_read(std::size_t& available)
{
    if (read_pos_ == read_end_ && !refill()) {
        available = 0;
        return data_;
    }
    available = read_end_ - read_pos_;
    return data_ + read_pos_;
}

std::size_t ByteSource::read_block(std::uint8_t* data, std::size_t n)
{
    std::size_t done = 0;
    while (done < n) {
        std::size_t available;
        const std::uint8_t* from = peek_read(available);
        if (available == 0) break;
        const std::size_t take = std::min(available, n - done);
        std::memcpy(data + done, from, take);
        consume_read(take);
        done += take;
    }
    return done;
}

// Works by reading and dropping bytes, so it needs no seek callback.
bool ByteSource::skip(std::uint64_t n)
{
    while (n > 0) {
        std::size_t available;
        peek_read(available);
        if (available == 0) return false;
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(available, n));
        consume_read(take);
        n -= take;
    }
    return true;
}

bool ByteSource::seek_end(std::int64_t offset)
{
    if (offset > 0 || error_) {
        error_ = true;
        return false;
    }
    if (memory_) {
        // Negated as unsigned: every offset, the most negative included.
        const std::uint64_t back = std::uint64_t{0} - static_cast<std::uint64_t>(offset);
        if (back > size_) {
            error_ = true;
            return false;
        }
        // For 1000 bytes, offset -769 gives position 231, and offset 0 gives the end.
        read_pos_ = size_ - static_cast<std::size_t>(back);
        return true;
    }
    const std::int64_t place = reader_.seek_end == nullptr ? -1 : reader_.seek_end(reader_.user, offset);
    if (place < 0) {
        error_ = true;
        return false;
    }
    base_ = static_cast<std::uint64_t>(place);
    // The buffered bytes belong to the old place; emptying the window makes the next read refill
    // from the new one.
    read_pos_ = read_end_ = 0;
    return true;
}

} // namespace gifpcx
