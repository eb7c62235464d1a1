// Buffered byte streams over the platform's file handles. Portable: every
// system call goes through the os_* functions.

#include "platform.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <unistd.h>

// Moves bytes between a caller and one open handle through a single buffer, used for reading or
// writing but not both at once. When reading, read_pos_ to read_end_ marks what is still to be
// handed out, and file_pos_ is the handle's place just past it; when writing, write_pos_ counts
// what waits for flush. A failure sets error_, which stays set until the next attach, and close
// reports it.
ByteStream::~ByteStream()
{
    // Closing puts a finished output in place, so a writer that gives up must call discard first.
    if (handle_ >= 0) close();
}

bool ByteStream::open_read(const char* name)
{
    return attach(name, false);
}

bool ByteStream::create(const char* name)
{
    return attach(name, true);
}

bool ByteStream::attach(const char* name, bool writing)
{
    if (handle_ >= 0) close();
    // The buffer first: running out of memory then leaves no file open.
    if (!buffer_) buffer_ = std::make_unique_for_overwrite<std::uint8_t[]>(buffer_size);
    handle_ = writing ? os_create(name) : os_open_read(name);
    writing_ = writing;
    error_ = false;
    read_pos_ = read_end_ = write_pos_ = 0;
    file_pos_ = 0;
    return handle_ >= 0;
}

int ByteStream::refill_and_read()
{
    if (handle_ < 0 || writing_) return end_of_file;
    std::int32_t got = os_read(handle_, buffer_.get(), buffer_size);
    // Zero is the end of the file and negative a failure; both return end_of_file, and only error_
    // tells them apart.
    if (got <= 0) {
        if (got < 0) error_ = true;
        read_pos_ = read_end_ = 0;
        return end_of_file;
    }
    file_pos_ += static_cast<std::uint64_t>(got);
    read_pos_ = 1;
    read_end_ = static_cast<std::size_t>(got);
    return buffer_[0];
}

const std::uint8_t* ByteStream::peek_read(std::size_t& available)
{
    if (read_pos_ == read_end_) {
        if (refill_and_read() == end_of_file) {
            available = 0;
            return buffer_.get();
        }
        read_pos_ = 0;  // the byte refill_and_read took is handed out here
    }
    available = read_end_ - read_pos_;
    return buffer_.get() + read_pos_;
}

// A count below n means the end or an error. With 30 bytes buffered and n = 100, those 30 are
// copied first and the loop fetches the other 70, over several reads if they come short.
std::size_t ByteStream::read_block(std::uint8_t* data, std::size_t n)
{
    std::size_t done = 0;
    std::size_t buffered = read_end_ - read_pos_;
    if (buffered > 0) {
        std::size_t take = std::min(buffered, n);
        std::memcpy(data, buffer_.get() + read_pos_, take);
        read_pos_ += take;
        done = take;
    }
    while (done < n && handle_ >= 0 && !writing_) {
        std::size_t want = n - done;
        std::int32_t got;
        // The buffer is empty by now, so a large rest goes straight to data; the cap keeps the
        // count within got's 32 bits.
        if (want >= buffer_size) {
            got = os_read(handle_, data + done,
                          static_cast<std::uint32_t>(std::min<std::size_t>(want, 1u << 30)));
            if (got > 0) {
                done += static_cast<std::size_t>(got);
                file_pos_ += static_cast<std::uint64_t>(got);
            }
        } else {
            got = os_read(handle_, buffer_.get(), buffer_size);
            if (got > 0) {
                file_pos_ += static_cast<std::uint64_t>(got);
                read_pos_ = 0;
                read_end_ = static_cast<std::size_t>(got);
                std::size_t take = std::min(read_end_, want);
                std::memcpy(data + done, buffer_.get(), take);
                read_pos_ = take;
                done += take;
            }
        }
        if (got <= 0) {
            if (got < 0) error_ = true;
            break;
        }
    }
    return done;
}

void ByteStream::flush()
{
    if (write_pos_ == 0) return;
    if (!error_ && !os_write(handle_, buffer_.get(), write_pos_)) error_ = true;
    // Emptied even after a failure: the bytes are dropped, and error_ stops later writes from
    // leaving a gap.
    write_pos_ = 0;
}

void ByteStream::write_block(const std::uint8_t* data, std::size_t n)
{
    if (n >= buffer_size) {
        // Earlier bytes must reach the file before this block.
        flush();
        if (!error_ && !os_write(handle_, data, n)) error_ = true;
        return;
    }
    if (buffer_size - write_pos_ < n) flush();
    std::memcpy(buffer_.get() + write_pos_, data, n);
    write_pos_ += n;
}

bool ByteStream::seek_end(long offset)
{
    if (handle_ < 0 || writing_) return false;
    off_t place;
    do {
        place = lseek(handle_, offset, SEEK_END);
    } while (place < 0 && errno == EINTR);
    if (place < 0) {
        error_ = true;
        return false;
    }
    // What was buffered belongs to the old place. An offset of -128 in a 1000-byte file gives
    // file_pos_ 872.
    read_pos_ = read_end_ = 0;
    file_pos_ = static_cast<std::uint64_t>(place);
    return true;
}

void ByteStream::discard()
{
    if (handle_ < 0) return;
    os_discard(handle_);
    // With no handle left, the destructor cannot close and so place the output.
    handle_ = -1;
    write_pos_ = 0;
}

bool ByteStream::close()
{
    if (handle_ < 0) return !error_;
    if (writing_) flush();
    bool closed = os_close(handle_);
    handle_ = -1;
    if (!closed) error_ = true;
    return !error_;
}

