/*
 * Takes GIF files apart so that tests can look at their layout. walk_gif reads the fixed header
 * and then one block after another, moving a single offset forward and checking the remaining
 * length before it reads. On a fault it sets error and returns what it has gathered so far.
 * split_gif runs that walk and narrows the result to a single image, and raster_data joins the
 * image's sub-blocks for a decoder.
 */
#include "gif_probe.h"

#include <utility>

namespace {

std::uint16_t word(const Bytes& b, std::size_t at)
{
    // Low byte first: 0x40, 0x01 reads as 320. The caller must have checked that both bytes are
    // there.
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

// Reads sub-blocks from `at` up to and including the terminator; false when
// one is cut short.
bool read_sub_blocks(const Bytes& file, std::size_t& at, GifBlock& block)
{
    while (at < file.size()) {
        const std::size_t n = file[at++];
        if (n == 0) {
            block.terminated = true;
            return true;
        }
        // A sub-block that is cut short is not stored; the ones before it stay in the block.
        if (file.size() < at + n) return false;
        block.sub_blocks.emplace_back(file.begin() + static_cast<std::ptrdiff_t>(at),
                                      file.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
    }
    // The data ended where a length byte was due. No sub-block is cut, so this is true, but
    // terminated stays false and walk_gif stops on that.
    return true;
}

} // namespace

GifStream walk_gif(const Bytes& file)
{
    GifStream g;
    // 6 signature bytes and 7 of screen descriptor. The signature's text is kept but not checked.
    if (file.size() < 13) {
        g.error = "shorter than a screen descriptor";
        return g;
    }
    g.signature.assign(file.begin(), file.begin() + 6);
    g.screen_width = word(file, 6);
    g.screen_height = word(file, 8);
    g.screen_flags = file[10];
    g.background = file[11];
    g.aspect = file[12];
    std::size_t at = 13;
    if (g.screen_flags & 0x80) {
        // Three bytes for each of 2^(n+1) entries, n being the low three bits: flags 0x82 give 3
        // << 3 = 24 bytes, or 8 colours.
        const std::size_t table = std::size_t{3} << ((g.screen_flags & 7) + 1);
        if (file.size() < at + table) {
            g.error = "colour table cut short";
            return g;
        }
        g.colour_table.assign(file.begin() + 13, file.begin() + static_cast<std::ptrdiff_t>(13 + table));
        at += table;
    }
    while (at < file.size()) {
        const std::uint8_t introducer = file[at++];
        if (introducer == 0x3B) {
            g.trailer = at == file.size();
            if (!g.trailer) g.error = "bytes after the trailer";
            return g;
        }
        GifBlock block;
        if (introducer == 0x21) {
            if (at >= file.size()) {
                g.error = "extension cut short";
                return g;
            }
            block.label = file[at++];
        } else if (introducer == 0x2C) {
            block.image = true;
            // Nine descriptor bytes plus the minimum code size, which follows at once when there
            // is no local table.
            if (file.size() < at + 10) {
                g.error = "image descriptor cut short";
                return g;
            }
            block.left = word(file, at);
            block.top = word(file, at + 2);
            block.width = word(file, at + 4);
            block.height = word(file, at + 6);
            block.flags = file[at + 8];
            at += 9;
            if (block.flags & 0x80) {
                const std::size_t table = std::size_t{3} << ((block.flags & 7) + 1);
                // The extra byte is the minimum code size after the table, read below without
                // another check.
                if (file.size() < at + table + 1) {
                    g.error = "local colour table cut short";
                    return g;
                }
                block.local_table.assign(file.begin() + static_cast<std::ptrdiff_t>(at),
                                         file.begin() + static_cast<std::ptrdiff_t>(at + table));
                at += table;
            }
            block.min_code_size = file[at++];
        } else {
            g.error = "neither an extension, an image nor the trailer";
            return g;
        }
        const bool whole = read_sub_blocks(file, at, block);
        // Stored before the result is looked at, so a block with a cut sub-block can still be
        // inspected.
        g.blocks.push_back(std::move(block));
        if (!whole) {
            g.error = "sub-block cut short";
            return g;
        }
        if (!g.blocks.back().terminated) break;
    }
    // Reached when the data runs out without a trailer, whether after a finished block, inside an
    // unterminated one or straight after the header.
    g.error = "no terminator and trailer at the end";
    return g;
}

GifParts split_gif(const Bytes& file)
{
    const GifStream s = walk_gif(file);
    GifParts g;
    static_cast<GifScreen&>(g) = s;
    g.error = s.error;
    if (s.blocks.empty() || !s.blocks[0].image) {
        // With no blocks at all this message replaces the walk's own error; when the first block
        // is an extension, an error from the walk is kept.
        if (g.error.empty() || s.blocks.empty()) g.error = "no image descriptor after the colour table";
        return g;
    }
    const GifBlock& image = s.blocks[0];
    g.left = image.left;
    g.top = image.top;
    g.width = image.width;
    g.height = image.height;
    g.image_flags = image.flags;
    g.min_code_size = image.min_code_size;
    g.sub_blocks = image.sub_blocks;
    g.terminated = image.terminated;
    g.trailer = s.trailer && s.blocks.size() == 1;
    // The fields are already filled in, so they can be examined despite the error. A fault in the
    // stream takes precedence over the single-image checks below.
    if (!g.error.empty()) return g;
    if (s.blocks.size() != 1)
        g.error = "more than the one image";
    else if (!image.local_table.empty())
        g.error = "a local colour table";
    return g;
}

Bytes raster_data(const GifParts& parts)
{
    Bytes all;
    for (const Bytes& b : parts.sub_blocks) all.insert(all.end(), b.begin(), b.end());
    return all;
}
