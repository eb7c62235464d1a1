// The one buffered input of the codecs: bytes from a block of memory (read
// in place, with no copy) or from a caller's read callback (through a
// buffer of its own), with per-byte reads that cost no call.
#pragma once

#include "gifpcx/io.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace gifpcx {

class ByteSource {
public:
    static constexpr int end_of_file = -1;

    // The bytes of a block of memory, which must outlive the source.
    ByteSource(const std::uint8_t* data, std::size_t size);
    // The bytes of a callback. Its buffer is allocated here: check ready().
    explicit ByteSource(const gifpcx_reader& reader);
    // The same through the caller's buffer of `size` bytes (at least 1),
    // which must outlive the source.
    ByteSource(const gifpcx_reader& reader, std::uint8_t* buffer, std::size_t size);
    ByteSource(const ByteSource&) = delete;
    ByteSource& operator=(const ByteSource&) = delete;

    // False when a callback source could not get its buffer.
    bool ready() const { return ready_; }

    // 0..255, or end_of_file (also on a read error, which sets the error state).
    int read_byte()
    {
        if (read_pos_ < read_end_) return data_[read_pos_++];
        return refill_and_read();
    }
    // Reads up to n bytes; returns how many came (fewer only at the end or on error).
    std::size_t read_block(std::uint8_t* data, std::size_t n);
    // The buffered bytes not yet read and their number in `available`,
    // refilling first when there are none (0 at the end or on an error). They
    // stay valid until the next read; take them with consume_read.
    const std::uint8_t* peek_read(std::size_t& available);
    void consume_read(std::size_t n) { read_pos_ += n; }
    // Discards n bytes; false when the bytes end first.
    bool skip(std::uint64_t n);

    bool error() const { return error_; }
    // The offset from the start of the next byte to be read.
    std::uint64_t position() const { return base_ + read_pos_; }
    // Whether seek_end can work without keeping the bytes (memory, or a
    // callback with a seek callback).
    bool can_seek() const { return memory_ || reader_.seek_end != nullptr; }
    // Moves to offset bytes before the end (offset <= 0); false on failure,
    // which also sets the error state. Only where can_seek().
    bool seek_end(std::int64_t offset);

    // The buffer size of a callback source: a 12-megapixel picture takes a
    // few hundred calls.
    static constexpr std::size_t buffer_size = std::size_t{1} << 15;

private:
    int refill_and_read();
    bool refill();

    gifpcx_reader reader_{};
    bool memory_ = false;
    std::unique_ptr<std::uint8_t[]> own_buffer_;
    std::uint8_t* buffer_ = nullptr;     // a callback source's buffer
    std::size_t buffer_bytes_ = 0;       // its size
    const std::uint8_t* data_ = nullptr; // the memory, or buffer_
    std::size_t size_ = 0;               // of the memory (a callback source: 0)
    std::size_t read_pos_ = 0;
    std::size_t read_end_ = 0;
    std::uint64_t base_ = 0;             // offset of data_[0] from the start
    bool error_ = false;
    bool ready_ = true;
};

} // namespace gifpcx
