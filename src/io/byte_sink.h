// The one buffered output of the codecs: bytes into a block of memory that
// grows as needed (written in place, with no copy), or to a caller's write
// callback (through a buffer of its own).
#pragma once

#include "gifpcx/io.h"

#include <cstddef>
#include <cstdint>

namespace gifpcx {

class ByteSink {
public:
    // Into memory; take() hands the block over.
    ByteSink();
    // To a callback. Its buffer is allocated here: check ready().
    explicit ByteSink(const gifpcx_writer& writer);
    // The same through the caller's buffer of buffer_size bytes, which must
    // outlive the sink.
    ByteSink(const gifpcx_writer& writer, std::uint8_t* buffer);
    ~ByteSink();
    ByteSink(const ByteSink&) = delete;
    ByteSink& operator=(const ByteSink&) = delete;

    bool ready() const { return ready_; }

    void write_byte(std::uint8_t value)
    {
        if (pos_ == capacity_ && !make_room(1)) return;
        data_[pos_++] = value;
    }
    void write_block(const std::uint8_t* data, std::size_t n);
    // At least `need` bytes (need <= buffer_size) free at the returned
    // address, to be committed with commit_write; after a failure, a scratch
    // area whose bytes go nowhere.
    std::uint8_t* reserve_write(std::size_t need)
    {
        if (capacity_ - pos_ < need && !make_room(need)) return scratch();
        return data_ + pos_;
    }
    void commit_write(std::size_t n)
    {
        if (!error_) pos_ += n;
    }

    // Whether a write failed: a callback refused, or memory ran out
    // (out_of_memory() tells which).
    bool error() const { return error_; }
    bool out_of_memory() const { return out_of_memory_; }
    // Bytes written so far.
    std::uint64_t size() const { return base_ + pos_; }
    // Hands the buffered bytes to the callback; false when anything failed.
    bool flush();
    // A memory sink's bytes: the block (allocated with std::malloc, for the
    // caller to free) and its size; the sink is then empty. Null when
    // nothing was written or a write failed.
    std::uint8_t* take(std::size_t& size);

    static constexpr std::size_t buffer_size = std::size_t{1} << 15;

private:
    bool make_room(std::size_t need);
    std::uint8_t* scratch() { return scratch_; }

    gifpcx_writer writer_{};
    bool memory_ = false;
    std::uint8_t* data_ = nullptr;  // the memory block (malloc), or the buffer
    std::size_t capacity_ = 0;
    std::size_t pos_ = 0;
    std::uint64_t base_ = 0;        // bytes handed to the callback so far
    bool error_ = false;
    bool out_of_memory_ = false;
    bool ready_ = true;
    bool own_data_ = true;          // data_ is freed with the sink
    // Where reserve_write puts bytes after a failure, so that a writer
    // needs no check of its own between its writes.
    std::uint8_t scratch_[buffer_size];
};

} // namespace gifpcx
