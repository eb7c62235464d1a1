/*
 * Gathers output in one buffer that either grows in memory or is emptied into a write callback.
 * Writes turn to make_room when free space runs short, and it enlarges the block or flushes it. A
 * failure sets error_, which nothing here clears, so a caller can write on and check once at the
 * end.
 */
#include "byte_sink.h"

#include <cstdlib>
#include <cstring>

namespace gifpcx {

// Nothing is allocated yet: with capacity_ at 0 the first byte goes through make_room, where
// realloc of a null pointer allocates.
ByteSink::ByteSink() : memory_(true) {}

ByteSink::ByteSink(const gifpcx_writer& writer) : writer_(writer)
{
    data_ = static_cast<std::uint8_t*>(std::malloc(buffer_size));
    capacity_ = data_ == nullptr ? 0 : buffer_size;
    ready_ = data_ != nullptr;
    error_ = !ready_ || writer_.write == nullptr;
    out_of_memory_ = !ready_;
}

ByteSink::ByteSink(const gifpcx_writer& writer, std::uint8_t* buffer)
    : writer_(writer), data_(buffer), capacity_(buffer == nullptr ? 0 : buffer_size), own_data_(false)
{
    ready_ = buffer != nullptr;
    error_ = !ready_ || writer_.write == nullptr;
}

ByteSink::~ByteSink()
{
    if (own_data_) std::free(data_);
}

bool ByteSink::flush()
{
    if (memory_ || error_) return !error_;
    if (pos_ > 0 && writer_.write(writer_.user, data_, pos_) != 0) error_ = true;
    base_ += pos_;
    pos_ = 0;
    return !error_;
}

bool ByteSink::make_room(std::size_t need)
{
    if (error_) return false;
    if (!memory_) {
        flush();
        return !error_ && capacity_ - pos_ >= need;
    }
    // Doubling keeps the copies of a growing file to about its own size.
    std::size_t wanted = capacity_ < 4096 ? 4096 : capacity_;
    // With 4096 bytes full and a need of 5000, 8192 leaves only 4096 free, so wanted doubles again
    // to 16384.
    while (wanted - pos_ < need) {
        if (wanted > SIZE_MAX / 2) {
            wanted = 0;
            break;
        }
        wanted *= 2;
    }
    auto* grown = wanted == 0 ? nullptr : static_cast<std::uint8_t*>(std::realloc(data_, wanted));
    if (grown == nullptr) {
        error_ = out_of_memory_ = true;
        return false;
    }
    data_ = grown;
    capacity_ = wanted;
    return true;
}

void ByteSink::write_block(const std::uint8_t* data, std::size_t n)
{
    if (error_) return;
    if (!memory_ && n >= buffer_size) {
        // The bytes already buffered must go out first, or this block would overtake them.
        if (!flush()) return;
        if (writer_.write(writer_.user, data, n) != 0) error_ = true;
        base_ += n;
        return;
    }
    if (capacity_ - pos_ < n && !make_room(n)) return;
    std::memcpy(data_ + pos_, data, n);
    pos_ += n;
}

std::uint8_t* ByteSink::take(std::size_t& size)
{
    size = 0;
    if (!memory_ || error_ || pos_ == 0) return nullptr;
    std::uint8_t* block = data_;
    size = pos_;
    // The caller owns the block now; the null pointer keeps the destructor from freeing it too.
    data_ = nullptr;
    capacity_ = pos_ = 0;
    return block;
}

} // namespace gifpcx
