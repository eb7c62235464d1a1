// Shared helpers: name derivation, DOS-like path resolution, streams, memory.
#include "cli/names.h"
#include "pcx_header.h"
#include "cli/file_io.h"
#include "cli/files.h"
#include "cli/memory.h"
#include "cli/paths.h"
#include "run.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

TEST(DeriveName, ReplacesEverythingAfterTheLastDotOfTheLastComponent)
{
    struct Case {
        const char* argument;
        const char* input;
        const char* output;
    };
    const Case cases[] = {
        {"photo", "PHOTO.GIF", "PHOTO.PCX"},
        {"photo.gif", "PHOTO.GIF", "PHOTO.PCX"},
        {"photo.", "PHOTO.GIF", "PHOTO.PCX"},
        {"Photo.Xyz", "PHOTO.GIF", "PHOTO.PCX"},
        {"a.b.c", "A.B.GIF", "A.B.PCX"},
        {"2024.03.01-party.gif", "2024.03.01-PARTY.GIF", "2024.03.01-PARTY.PCX"},
        {".hidden.gif", ".HIDDEN.GIF", ".HIDDEN.PCX"},
        {".hidden", ".HIDDEN.GIF", ".HIDDEN.PCX"},  // a leading full stop starts no extension
#ifdef _WIN32
        {"..\\pics\\photo", "..\\PICS\\PHOTO.GIF", "..\\PICS\\PHOTO.PCX"},  // '\\' separates folders
        {"my.pics\\photo", "MY.PICS\\PHOTO.GIF", "MY.PICS\\PHOTO.PCX"},
        {"C:photo.gif", "C:PHOTO.GIF", "C:PHOTO.PCX"},  // a drive, then a name
#else
        {"..\\pics\\photo", "..GIF", "..PCX"},  // a backslash is part of the name
#endif
        {"../pics/photo", "../PICS/PHOTO.GIF", "../PICS/PHOTO.PCX"},
        {"./photo.gif", "./PHOTO.GIF", "./PHOTO.PCX"},
        {"my.pics/photo", "MY.PICS/PHOTO.GIF", "MY.PICS/PHOTO.PCX"},
        {"my.pics/a.b.c", "MY.PICS/A.B.GIF", "MY.PICS/A.B.PCX"},
        {"/tmp/x.y/.hidden", "/TMP/X.Y/.HIDDEN.GIF", "/TMP/X.Y/.HIDDEN.PCX"},
        {"/tmp/x.y/.hidden.pcx", "/TMP/X.Y/.HIDDEN.GIF", "/TMP/X.Y/.HIDDEN.PCX"},
        {"pics/", "PICS/.GIF", "PICS/.PCX"},
        {"pics/photo", "PICS/PHOTO.GIF", "PICS/PHOTO.PCX"},
        {"", ".GIF", ".PCX"},
    };
    for (const Case& c : cases) {
        std::string in, out;
        derive_name(in, c.argument, "GIF");
        derive_name(out, c.argument, "PCX");
        upper_case(in);
        upper_case(out);
        EXPECT_EQ(in, c.input) << c.argument;
        EXPECT_EQ(out, c.output) << c.argument;
    }
}

TEST(DeriveName, LongNamesAreNotTruncated)
{
    std::string argument(300, 'x');
    std::string name;
    derive_name(name, argument.c_str(), "PCX");
    EXPECT_EQ(name, argument + ".PCX");
}

TEST(UpperCase, OnlyAsciiLettersChange)
{
    std::string s = "abz{}`@AZ\xe9\xff-1";
    upper_case(s);
    EXPECT_EQ(s, "ABZ{}`@AZ\xe9\xff-1");
}

TEST(ResolvePath, MatchesWithoutRegardToCase)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows matches names in any case itself (tests/windows)";
#endif
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("pics").c_str(), 0755), 0);
    write_file(dir.file("pics/Photo.gif"), {1, 2, 3});
    write_file(dir.file("pics/photo.GIF"), {4});
    write_file(dir.file("EXACT.GIF"), {5});
    write_file(dir.file("exact.gif"), {6});

    // Exact match wins; otherwise the first case-insensitive match in byte order.
    EXPECT_EQ(resolve_path(dir.file("EXACT.GIF").c_str(), false), dir.file("EXACT.GIF"));
    EXPECT_EQ(resolve_path(dir.file("Exact.Gif").c_str(), false), dir.file("EXACT.GIF"));
    EXPECT_EQ(resolve_path(dir.file("PICS/PHOTO.GIF").c_str(), false), dir.file("pics/Photo.gif"));
    // An output's directory is found as an input's would be; its last
    // component is exactly as given: a file of another case is another file.
    EXPECT_EQ(resolve_path(dir.file("PICS/NEW.PCX").c_str(), true), dir.file("pics/NEW.PCX"));
    EXPECT_EQ(resolve_path(dir.file("PICS/PHOTO.GIF").c_str(), true), dir.file("pics/PHOTO.GIF"));
}

TEST(OsHandles, DirectoryCannotBeOpenedAsAFile)
{
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("X.GIF").c_str(), 0755), 0);
    EXPECT_EQ(os_open_read(dir.file("X.GIF").c_str()), -1);
    EXPECT_EQ(os_open_read(dir.file("MISSING.GIF").c_str()), -1);
}

// Once a directory is listed, outputs missing from the listing are made with
// an exclusive create; files that appeared after the listing must still get
// every check an existing file gets.
TEST(OsHandles, FilesThatAppearAfterTheListingAreCheckedAsExisting)
{
#ifdef _WIN32
    GTEST_SKIP() << "no symbolic links made on Windows; its outputs are in tests/windows";
#endif
    TempDir dir;
    write_file(dir.file("IN.GIF"), {'G', 'I', 'F'});
    const int first = os_create(dir.file("FIRST.PCX").c_str());  // lists the directory
    ASSERT_GE(first, 0);
    EXPECT_TRUE(os_close(first));

    write_file(dir.file("RO.PCX"), {'o', 'l', 'd'});
    ASSERT_EQ(chmod(dir.file("RO.PCX").c_str(), 0444), 0);
    write_file(dir.file("OLD.PCX"), {'o', 'l', 'd', 'e', 'r'});
    ASSERT_EQ(symlink("IN.GIF", dir.file("LINK.PCX").c_str()), 0);
    ASSERT_EQ(symlink("NOWHERE", dir.file("DANGLING.PCX").c_str()), 0);
    const int in = os_open_read(dir.file("IN.GIF").c_str());
    ASSERT_GE(in, 0);

    EXPECT_EQ(os_create(dir.file("RO.PCX").c_str()), -1);
    EXPECT_EQ(read_file(dir.file("RO.PCX")), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
    EXPECT_EQ(os_create(dir.file("LINK.PCX").c_str()), -1);  // the input, through a link
    EXPECT_EQ(read_file(dir.file("IN.GIF")), (std::vector<std::uint8_t>{'G', 'I', 'F'}));
    const int old = os_create(dir.file("OLD.PCX").c_str());
    ASSERT_GE(old, 0);
    EXPECT_TRUE(os_write(old, reinterpret_cast<const std::uint8_t*>("new"), 3));
    EXPECT_TRUE(os_close(old));
    EXPECT_EQ(read_file(dir.file("OLD.PCX")), (std::vector<std::uint8_t>{'n', 'e', 'w'}));
    // A link to nothing is replaced by the new file; nothing is made where it pointed.
    const int dangling = os_create(dir.file("DANGLING.PCX").c_str());
    ASSERT_GE(dangling, 0);
    EXPECT_TRUE(os_close(dangling));
    struct stat st;
    EXPECT_EQ(lstat(dir.file("DANGLING.PCX").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_NE(access(dir.file("NOWHERE").c_str(), F_OK), 0);
    // A name nobody made is made new and empty.
    const int fresh = os_create(dir.file("NEW.PCX").c_str());
    ASSERT_GE(fresh, 0);
    EXPECT_TRUE(os_close(fresh));
    EXPECT_EQ(read_file(dir.file("NEW.PCX")), std::vector<std::uint8_t>{});
    EXPECT_TRUE(os_close(in));
}

// The library's sources and sinks over the platform's file handles.
TEST(FileIo, WritesAndReadsBackBytesBlocksAndTail)
{
    TempDir dir;
    std::string name = dir.file("T.BIN");
    int handle = os_create(name.c_str());
    ASSERT_GE(handle, 0);
    std::vector<std::uint8_t> big(gifpcx::ByteSink::buffer_size * 2 + 17);
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
    {
        gifpcx::ByteSink out = file_sink(handle);
        out.write_byte(0xAB);
        out.write_block(big.data(), big.size());
        out.write_byte(0xCD);
        EXPECT_TRUE(out.flush());
    }
    ASSERT_TRUE(os_close(handle));

    handle = os_open_read(name.c_str());
    ASSERT_GE(handle, 0);
    gifpcx::ByteSource in = file_source(handle);
    EXPECT_EQ(in.read_byte(), 0xAB);
    std::vector<std::uint8_t> back(big.size());
    EXPECT_EQ(in.read_block(back.data(), back.size()), big.size());
    EXPECT_EQ(back, big);
    EXPECT_EQ(in.read_byte(), 0xCD);
    EXPECT_EQ(in.read_byte(), gifpcx::ByteSource::end_of_file);
    EXPECT_EQ(in.position(), big.size() + 2);
    ASSERT_TRUE(in.seek_end(-2));
    EXPECT_EQ(in.position(), big.size());
    EXPECT_EQ(in.read_byte(), big.back());
    EXPECT_EQ(in.position(), big.size() + 1);
    EXPECT_EQ(in.read_byte(), 0xCD);
    EXPECT_EQ(in.read_byte(), gifpcx::ByteSource::end_of_file);
    EXPECT_FALSE(in.error());
    EXPECT_FALSE(in.seek_end(-1000000));
    EXPECT_TRUE(in.error());
    EXPECT_TRUE(os_close(handle));
}

TEST(FileIo, WriteErrorIsReported)
{
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "/dev/full not available";
    int handle = os_create("/dev/full");
    ASSERT_GE(handle, 0);
    {
        gifpcx::ByteSink out = file_sink(handle);
        std::vector<std::uint8_t> data(gifpcx::ByteSink::buffer_size + 1, 0);
        out.write_block(data.data(), data.size());
        EXPECT_TRUE(out.error());
        EXPECT_FALSE(out.flush());
    }
    EXPECT_FALSE(os_close(handle));
}

TEST(Memory, ZeroBytesIsAFailedRequestAndBlocksAreZeroed)
{
    EXPECT_FALSE(mem_alloc(0));
    Block b = mem_alloc(1 << 20);
    ASSERT_TRUE(b);
    EXPECT_EQ(b[0], 0);
    EXPECT_EQ(b[(1 << 20) - 1], 0);

    // Several MiB of an unaligned length: the block spans whole 2 MiB pages
    // (asked for as large pages) and parts of pages before and after them.
    constexpr std::size_t large = (std::size_t{5} << 20) + 123;
    Block big = mem_alloc(large);
    ASSERT_TRUE(big);
    EXPECT_EQ(big[0], 0);
    EXPECT_EQ(big[large / 2], 0);
    EXPECT_EQ(big[large - 1], 0);
    EXPECT_EQ(std::count(big.get(), big.get() + large, 0), static_cast<std::ptrdiff_t>(large));
    // Writable throughout, every byte keeping what was written.
    for (std::size_t i = 0; i < large; ++i) big[i] = static_cast<std::uint8_t>(i * 7 + 1);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < large; ++i) kept += big[i] == static_cast<std::uint8_t>(i * 7 + 1);
    EXPECT_EQ(kept, large);
}

TEST(PcxHeader, PackAndUnpackAreInverse)
{
    std::uint8_t raw[pcx_header_size];
    for (std::size_t i = 0; i < pcx_header_size; ++i) raw[i] = static_cast<std::uint8_t>(i * 31 + 7);
    PcxHeader h;
    pcx_header_unpack(raw, h);
    EXPECT_EQ(h.x_max, raw[8] | (raw[9] << 8));
    EXPECT_EQ(h.planes, raw[65]);
    EXPECT_EQ(h.bytes_per_line, raw[66] | (raw[67] << 8));
    std::uint8_t back[pcx_header_size];
    pcx_header_pack(h, back);
    EXPECT_EQ(std::memcmp(raw, back, pcx_header_size), 0);
}
