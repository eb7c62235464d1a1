// The byte sources and sinks: the same bytes, places and errors from memory
// and from callbacks that hand out any number of bytes at a time.
#include "byte_sink.h"
#include "byte_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

using gifpcx::ByteSink;
using gifpcx::ByteSource;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Tests that byte sources and sinks behave the same over memory and over callbacks. A patterned
// byte vector is read through a feeding callback or written through a collecting one, and helper
// loops rotate through the three ways of reading or writing so that each starts where another
// stopped. Results are compared with the pattern, along with positions, error flags and the
// outcome of flushing. The callbacks reach their state through a user pointer, so that state must
// outlive the source or sink using it.
Bytes counting(std::size_t n)
{
    Bytes b(n);
    // The i / 256 term shifts each run of 256 bytes by one, since i * 7 alone repeats every 256:
    // b[0] is 0 and b[256] is 1793 mod 256 = 1. Data misplaced by a whole run therefore still
    // shows up.
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    return b;
}

// A callback source over a vector: at most `step` bytes a call, a read error
// once `fail_at` bytes have been handed out, seeking only when asked.
struct Feed {
    Bytes bytes;
    std::size_t step = 1;
    std::size_t fail_at = SIZE_MAX;
    std::size_t at = 0;

    static std::int64_t read(void* user, std::uint8_t* buffer, std::size_t size)
    {
        auto& f = *static_cast<Feed*>(user);
        // Must come before the subtraction below, which would wrap if at were past fail_at.
        // Running out of bytes is a different case: it returns 0, not -1.
        if (f.at >= f.fail_at) return -1;
        const std::size_t n = std::min({size, f.step, f.bytes.size() - f.at, f.fail_at - f.at});
        std::copy_n(f.bytes.begin() + static_cast<std::ptrdiff_t>(f.at), n, buffer);
        f.at += n;
        return static_cast<std::int64_t>(n);
    }
    static std::int64_t seek_end(void* user, std::int64_t offset)
    {
        auto& f = *static_cast<Feed*>(user);
        // Offsets are zero or negative, counted back from the end. A positive one wraps to a huge
        // value here and is refused, like one reaching before the start.
        if (static_cast<std::size_t>(-offset) > f.bytes.size()) return -1;
        f.at = f.bytes.size() - static_cast<std::size_t>(-offset);
        return static_cast<std::int64_t>(f.at);
    }
};

// Reads a source to its end with every way of reading, in turn.
Bytes drain(ByteSource& in)
{
    Bytes out;
    // The loop stops at the end of data or at an error alike, so callers check error() to tell
    // them apart.
    for (int way = 0;; way = (way + 1) % 3) {
        if (way == 0) {
            const int b = in.read_byte();
            if (b == ByteSource::end_of_file) break;
            out.push_back(static_cast<std::uint8_t>(b));
        } else if (way == 1) {
            std::uint8_t block[37];
            const std::size_t got = in.read_block(block, sizeof block);
            out.insert(out.end(), block, block + got);
            // A short block counts as the end, so read_block has to keep calling a source that
            // yields one byte at a time until all 37 are there.
            if (got < sizeof block) break;
        } else {
            std::size_t available;
            const std::uint8_t* p = in.peek_read(available);
            if (available == 0) break;
            // Taking at most 100 can leave peeked bytes unconsumed, and the next read_byte must
            // continue from them.
            const std::size_t take = std::min<std::size_t>(available, 100);
            out.insert(out.end(), p, p + take);
            in.consume_read(take);
        }
        EXPECT_EQ(in.position(), out.size());
    }
    return out;
}

} // namespace

TEST(ByteSource, MemoryAndCallbacksGiveTheSameBytesAndPlaces)
{
    const Bytes data = counting(100000);
    ByteSource memory(data.data(), data.size());
    EXPECT_EQ(drain(memory), data);
    EXPECT_FALSE(memory.error());
    for (std::size_t step : {std::size_t{1}, std::size_t{4095}, std::size_t{1} << 20}) {
        Feed feed{data, step};
        ByteSource in(gifpcx_reader{Feed::read, nullptr, &feed});
        ASSERT_TRUE(in.ready());
        EXPECT_EQ(drain(in), data) << step;
        EXPECT_FALSE(in.error());
        EXPECT_FALSE(in.can_seek());
    }
}

TEST(ByteSource, SkipSeekAndErrors)
{
    const Bytes data = counting(5000);
    Feed feed{data, 700};
    ByteSource in(gifpcx_reader{Feed::read, Feed::seek_end, &feed});
    ByteSource memory(data.data(), data.size());
    for (ByteSource* s : {&in, &memory}) {
        ASSERT_TRUE(s->can_seek());
        // With 700 bytes a call, this skip needs more than one callback read.
        EXPECT_TRUE(s->skip(1234));
        EXPECT_EQ(s->read_byte(), data[1234]);
        ASSERT_TRUE(s->seek_end(-769));
        EXPECT_EQ(s->position(), data.size() - 769);
        EXPECT_EQ(s->read_byte(), data[data.size() - 769]);
        // After the byte read at 4231 only 768 of the 5000 remain, so the skip falls short;
        // reaching the end is not an error.
        EXPECT_FALSE(s->skip(1000));
        EXPECT_FALSE(s->error());
        EXPECT_FALSE(s->seek_end(-6000));
        EXPECT_TRUE(s->error());
    }

    Feed failing{data, 100, 250};
    ByteSource broken(gifpcx_reader{Feed::read, nullptr, &failing});
    // The 250 bytes handed out before the failure must still arrive.
    EXPECT_EQ(drain(broken).size(), 250u);
    EXPECT_TRUE(broken.error());
    ByteSource nothing(gifpcx_reader{nullptr, nullptr, nullptr});
    EXPECT_EQ(nothing.read_byte(), ByteSource::end_of_file);
    EXPECT_TRUE(nothing.error());
}

namespace {

struct Collect {
    Bytes bytes;
    std::size_t refuse_after = SIZE_MAX;  // bytes taken before a write fails
    static int write(void* user, const std::uint8_t* data, std::size_t size)
    {
        auto& c = *static_cast<Collect*>(user);
        // A write is taken whole or refused whole, so bytes never grows past refuse_after.
        if (c.bytes.size() + size > c.refuse_after) return 1;
        c.bytes.insert(c.bytes.end(), data, data + size);
        return 0;
    }
};

// Writes `data` with every way of writing, in turn.
void fill(ByteSink& out, const Bytes& data)
{
    std::size_t i = 0;
    // A full round writes 1 + 40000 + 300 bytes. Failures are not checked here, so reserve_write
    // must return room for n bytes even after a refused write.
    for (int way = 0; i < data.size(); way = (way + 1) % 3) {
        const std::size_t n = std::min<std::size_t>(data.size() - i, way == 1 ? 40000 : 300);
        if (way == 0) {
            out.write_byte(data[i]);
            ++i;
        } else if (way == 1) {
            out.write_block(data.data() + i, n);
            i += n;
        } else {
            std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(i), n, out.reserve_write(n));
            out.commit_write(n);
            i += n;
        }
    }
}

} // namespace

TEST(ByteSink, MemoryAndCallbacksTakeTheSameBytes)
{
    const Bytes data = counting(300000);
    auto sink = std::make_unique<ByteSink>();
    fill(*sink, data);
    EXPECT_EQ(sink->size(), data.size());
    std::size_t size = 0;
    std::uint8_t* block = sink->take(size);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(Bytes(block, block + size), data);
    // The block taken from the sink belongs to the caller and is released with free.
    std::free(block);

    Collect collect;
    auto out = std::make_unique<ByteSink>(gifpcx_writer{Collect::write, &collect});
    ASSERT_TRUE(out->ready());
    fill(*out, data);
    // Flushing comes before the comparison because the sink may still hold bytes it has not passed
    // on.
    EXPECT_TRUE(out->flush());
    EXPECT_EQ(collect.bytes, data);
    EXPECT_EQ(out->take(size), nullptr) << "only a memory sink hands over a block";
}

TEST(ByteSink, ARefusedWriteStaysAFailure)
{
    const Bytes data = counting(200000);
    Collect collect;
    collect.refuse_after = 70000;
    auto out = std::make_unique<ByteSink>(gifpcx_writer{Collect::write, &collect});
    fill(*out, data);
    EXPECT_FALSE(out->flush());
    EXPECT_TRUE(out->error());
    EXPECT_FALSE(out->out_of_memory());
    EXPECT_LE(collect.bytes.size(), 70000u);
    // What was accepted must be an unbroken prefix: a later, smaller write could still fit under
    // the limit and would leave a gap if the sink went on after the refusal.
    EXPECT_TRUE(std::equal(collect.bytes.begin(), collect.bytes.end(), data.begin()));
}
