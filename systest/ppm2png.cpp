// ppm2png <in.ppm> <out.png>: keeps a screen dump as a PNG file. Needs no
// library: each row gets the PNG filter that leaves the smallest residues,
// and the rows are compressed with a plain LZ77 search and the fixed Huffman
// codes of deflate.
#include "ppm.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<unsigned char>;

// Deflate writes its bits from the least significant end of each byte.
class bit_writer {
public:
    explicit bit_writer(bytes &out) : _out(out) {}

    // Packs the count low bits of value into the pending byte, lowest first, starting at bit
    // _used. Each full byte is appended to _out.
    void bits(std::uint32_t value, int count)
    {
        for (int i = 0; i < count; ++i) {
            _byte |= ((value >> i) & 1u) << _used;
            if (++_used == 8)
                flush();
        }
    }

    // Huffman codes go most significant bit first.
    void code(std::uint32_t value, int count)
    {
        // Feeds bits() one bit at a time from the top, so the code reaches the stream in reverse
        // order.
        for (int i = count - 1; i >= 0; --i)
            bits((value >> i) & 1u, 1);
    }

    // A partial byte goes out with its unused high bits zero, which pads the stream to a byte
    // boundary.
    void flush()
    {
        if (_used == 0)
            return;
        _out.push_back(static_cast<unsigned char>(_byte));
        _byte = 0;
        _used = 0;
    }

private:
    bytes &_out;
    std::uint32_t _byte = 0;
    int _used = 0;
};

// Entry i describes deflate length code 257 + i: its smallest length and its number of extra bits.
// The distance tables do the same for distance codes 0 to 29.
constexpr std::array<int, 29> LENGTH_BASE = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                             31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<int, 29> LENGTH_EXTRA = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                              2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<int, 30> DISTANCE_BASE = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,
                                               33,  49,  65,  97,  129, 193,  257,  385,  513,  769,
                                               1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<int, 30> DISTANCE_EXTRA = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                                6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// WINDOW is deflate's largest distance. CHAIN caps the candidates tried per position. The hash
// table has 1 << HASH_BITS heads.
constexpr int WINDOW = 32768;
constexpr int MIN_MATCH = 3;
constexpr int MAX_MATCH = 258;
constexpr int CHAIN = 32;
constexpr int HASH_BITS = 15;

void literal_or_length(bit_writer &out, int symbol)
{
    // The four ranges of the fixed code. For example, literal 65 becomes 0x30 + 65 = 0x71 in 8
    // bits, and symbol 256 becomes seven zero bits.
    if (symbol < 144)
        out.code(0x30 + symbol, 8);
    else if (symbol < 256)
        out.code(0x190 + symbol - 144, 9);
    else if (symbol < 280)
        out.code(symbol - 256, 7);
    else
        out.code(0xC0 + symbol - 280, 8);
}

void match(bit_writer &out, int length, int distance)
{
    int l = 28;
    // Picks the largest base not above the length. Length 12 gives index 8 (base 11): code 265
    // with one extra bit of value 1.
    while (LENGTH_BASE[l] > length)
        --l;
    literal_or_length(out, 257 + l);
    out.bits(length - LENGTH_BASE[l], LENGTH_EXTRA[l]);
    int d = 29;
    while (DISTANCE_BASE[d] > distance)
        --d;
    // Fixed distance codes are plain 5-bit numbers, sent most significant bit first. Their extra
    // bits follow least significant first.
    out.code(d, 5);
    out.bits(distance - DISTANCE_BASE[d], DISTANCE_EXTRA[d]);
}

// One final block with the fixed codes.
bytes deflate(const bytes &in)
{
    bytes out;
    bit_writer w(out);
    // The block header: BFINAL 1, then BTYPE 01 written as the value 1 in two bits.
    w.bits(1, 1); // last block
    w.bits(1, 2); // fixed Huffman codes
    const int size = static_cast<int>(in.size());
    std::vector<int> head(1u << HASH_BITS, -1);
    std::vector<int> previous(in.size(), -1);
    // A multiplicative hash of three bytes, keeping the top HASH_BITS bits. It reads in[at + 2],
    // so callers first check that three bytes remain.
    auto hash = [&](int at) {
        std::uint32_t v = in[at] | in[at + 1] << 8 | in[at + 2] << 16;
        return static_cast<int>((v * 2654435761u) >> (32 - HASH_BITS));
    };
    auto remember = [&](int at) {
        if (at + MIN_MATCH > size)
            return;
        int h = hash(at);
        // head holds the latest position for each hash, and previous links back to older positions
        // with the same hash. Collisions are possible, so the search compares the actual bytes.
        previous[at] = head[h];
        head[h] = at;
    };
    int at = 0;
    while (at < size) {
        int best_length = 0;
        int best_distance = 0;
        if (at + MIN_MATCH <= size) {
            int limit = std::min(MAX_MATCH, size - at);
            int tries = CHAIN;
            for (int from = head[hash(at)]; from >= 0 && at - from <= WINDOW && tries-- > 0; from = previous[from]) {
                int length = 0;
                // A candidate may overlap the current position. A run of equal bytes then matches
                // at distance 1, which deflate allows.
                while (length < limit && in[from + length] == in[at + length])
                    ++length;
                if (length > best_length) {
                    best_length = length;
                    best_distance = at - from;
                    if (length == limit)
                        break;
                }
            }
        }
        // Matching is greedy, with no lazy match. Every position inside a match is still hashed,
        // so later matches can start there.
        if (best_length >= MIN_MATCH) {
            match(w, best_length, best_distance);
            for (int i = 0; i < best_length; ++i)
                remember(at + i);
            at += best_length;
        } else {
            literal_or_length(w, in[at]);
            remember(at);
            ++at;
        }
    }
    // Symbol 256 ends the block; flush() then pads the final byte.
    literal_or_length(w, 256);
    w.flush();
    return out;
}

// A table-driven CRC-32 with the reflected polynomial 0xEDB88320, inverted before and after.
// Passing an earlier result as crc continues that sum.
std::uint32_t crc32(const unsigned char *data, std::size_t size, std::uint32_t crc = 0)
{
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    crc = ~crc;
    for (std::size_t i = 0; i < size; ++i)
        crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

std::uint32_t adler32(const bytes &data)
{
    std::uint32_t a = 1;
    std::uint32_t b = 0;
    for (unsigned char c : data) {
        // Both sums are kept modulo 65521. The checksum covers the uncompressed filtered rows, not
        // the deflate output.
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    return b << 16 | a;
}

void big_endian(bytes &out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<unsigned char>(value >> shift));
}

void chunk(bytes &png, const char *type, const bytes &data)
{
    big_endian(png, static_cast<std::uint32_t>(data.size()));
    // The chunk CRC covers the type and the data, but not the length written just before them.
    std::size_t start = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    big_endian(png, crc32(png.data() + start, png.size() - start));
}

// The rows with a filter byte each: none, Sub or Up, whichever leaves the
// smallest sum of residues.
bytes filtered_rows(const systest::ppm_image &image)
{
    const std::size_t stride = static_cast<std::size_t>(image.width) * 3;
    bytes out;
    bytes candidate(stride);
    for (int y = 0; y < image.height; ++y) {
        const unsigned char *row = image.rgb.data() + stride * static_cast<std::size_t>(y);
        const unsigned char *above = y > 0 ? row - stride : nullptr;
        int best_filter = 0;
        long best_cost = -1;
        for (int filter = 0; filter <= 2; ++filter) {
            long cost = 0;
            for (std::size_t i = 0; i < stride; ++i) {
                // Sub subtracts the byte 3 earlier, the same channel of the pixel to the left. Up
                // subtracts the byte above, and on the top row it subtracts 0, which makes it
                // equal to filter 0.
                int predictor = filter == 1 ? (i >= 3 ? row[i - 3] : 0) : filter == 2 && above ? above[i] : 0;
                // Residues are read as signed, so a wrap such as 0xFF counts as 1, not 255.
                auto residue = static_cast<signed char>(static_cast<unsigned char>(row[i] - predictor));
                cost += std::abs(static_cast<int>(residue));
            }
            // The strict < keeps the lower filter number on a tie.
            if (best_cost < 0 || cost < best_cost) {
                best_cost = cost;
                best_filter = filter;
            }
        }
        out.push_back(static_cast<unsigned char>(best_filter));
        for (std::size_t i = 0; i < stride; ++i) {
            int predictor =
                best_filter == 1 ? (i >= 3 ? row[i - 3] : 0) : best_filter == 2 && above ? above[i] : 0;
            out.push_back(static_cast<unsigned char>(row[i] - predictor));
        }
    }
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: ppm2png <in.ppm> <out.png>\n");
        return 1;
    }
    auto image = systest::read_ppm(argv[1]);
    if (!image) {
        std::fprintf(stderr, "ppm2png: %s is no readable P6 image\n", argv[1]);
        return 1;
    }
    bytes rows = filtered_rows(*image);
    // 0x78 selects deflate with a 32 KiB window. 0x01 makes the pair 0x7801 = 30721 = 31 * 991, a
    // multiple of 31 as the zlib header requires.
    bytes zlib = {0x78, 0x01};
    bytes compressed = deflate(rows);
    zlib.insert(zlib.end(), compressed.begin(), compressed.end());
    big_endian(zlib, adler32(rows));

    bytes header;
    big_endian(header, static_cast<std::uint32_t>(image->width));
    big_endian(header, static_cast<std::uint32_t>(image->height));
    // Bit depth 8, colour type 2 (RGB), compression 0, filter method 0 and interlace 0.
    header.insert(header.end(), {8, 2, 0, 0, 0}); // 8-bit RGB, no interlace

    // The fixed eight-byte PNG signature.
    bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    chunk(png, "IHDR", header);
    chunk(png, "IDAT", zlib);
    chunk(png, "IEND", {});

    std::FILE *out = std::fopen(argv[2], "wb");
    if (out == nullptr) {
        std::perror(argv[2]);
        return 1;
    }
    bool written = std::fwrite(png.data(), 1, png.size(), out) == png.size();
    if (std::fclose(out) != 0 || !written) {
        std::perror(argv[2]);
        return 1;
    }
    return 0;
}
