/*
 * Turns picture dimensions into the 62 header bytes of a monochrome BMP, checks such bytes when
 * they come back in, and flips the bits of pixel rows. Building and accepting both go through the
 * little-endian helpers and the shared offset constants, so a field is written and read at the
 * same place. Nothing here does file I/O or keeps state between calls: callers own the buffers and
 * must provide the bytes each call touches.
 */
#include "mono_bmp.h"

namespace dots {

// Storing single bytes works at odd addresses and on any host byte order; 0x4D42 becomes 42 4D,
// which reads "BM".
void put_le16(std::uint8_t* at, std::uint16_t value) {
    at[0] = static_cast<std::uint8_t>(value & 0xFFu);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

void put_le32(std::uint8_t* at, std::uint32_t value) {
    at[0] = static_cast<std::uint8_t>(value & 0xFFu);
    at[1] = static_cast<std::uint8_t>((value >> 8) & 0xFFu);
    at[2] = static_cast<std::uint8_t>((value >> 16) & 0xFFu);
    at[3] = static_cast<std::uint8_t>(value >> 24);
}

std::uint16_t get_le16(const std::uint8_t* at) {
    return static_cast<std::uint16_t>(at[0] | (at[1] << 8));
}

std::uint32_t get_le32(const std::uint8_t* at) {
    // Each byte is widened to unsigned before its shift: a top byte of 0x80 or more, promoted to
    // int, would not fit there after a shift by 24.
    return static_cast<std::uint32_t>(at[0]) | (static_cast<std::uint32_t>(at[1]) << 8) |
           (static_cast<std::uint32_t>(at[2]) << 16) | (static_cast<std::uint32_t>(at[3]) << 24);
}

MonoBmpHeader build_mono_bmp_header(std::int32_t width, std::int32_t height, std::uint16_t stride) {
    // Both factors are unsigned, so a large product wraps instead of overflowing an int. Stride 16
    // and height 10 give 160, and a file size of 222.
    const std::uint32_t image_size =
        static_cast<std::uint32_t>(stride) * static_cast<std::uint32_t>(height);
    MonoBmpHeader h{};
    std::uint8_t* p = h.data();
    put_le16(p + kBmpTypeOffset, kBmpType);
    put_le32(p + kBmpFileSizeOffset, image_size + static_cast<std::uint32_t>(kMonoBmpHeaderSize));
    put_le16(p + kBmpReserved1Offset, 0);
    put_le16(p + kBmpReserved2Offset, 0);
    put_le32(p + kBmpPixelOffsetOffset, static_cast<std::uint32_t>(kMonoBmpHeaderSize));
    put_le32(p + kBmpInfoSizeOffset, kBmpInfoHeaderSize);
    put_le32(p + kBmpWidthOffset, static_cast<std::uint32_t>(width));
    put_le32(p + kBmpHeightOffset, static_cast<std::uint32_t>(height));
    put_le16(p + kBmpPlanesOffset, 1);
    put_le16(p + kBmpBitCountOffset, 1);
    put_le32(p + kBmpCompressionOffset, 0);
    put_le32(p + kBmpImageSizeOffset, image_size);
    put_le32(p + kBmpXPelsOffset, 0);
    put_le32(p + kBmpYPelsOffset, 0);
    put_le32(p + kBmpColoursUsedOffset, 2);
    put_le32(p + kBmpColoursImportantOffset, 2);
    put_le32(p + kBmpPaletteOffset, 0x00000000u);      // black
    put_le32(p + kBmpPaletteOffset + 4, 0x00FFFFFFu);  // white
    return h;
}

MonoBmpInfo accept_mono_bmp_header(std::span<const std::uint8_t, kMonoBmpHeaderSize> header) {
    const std::uint8_t* p = header.data();
    MonoBmpInfo info;
    if (get_le16(p + kBmpTypeOffset) != kBmpType) {
        info.refusal = Refusal::wrong_type;
    } else if (get_le16(p + kBmpPlanesOffset) != 1) {
        info.refusal = Refusal::wrong_planes;
    } else if (get_le16(p + kBmpBitCountOffset) != 1) {
        info.refusal = Refusal::wrong_bit_count;
    } else if (get_le32(p + kBmpCompressionOffset) != 0) {
        info.refusal = Refusal::compressed;
    } else if (get_le32(p + kBmpColoursUsedOffset) != 2) {
        info.refusal = Refusal::wrong_colours;
    }
    // These fields are filled even after a refusal, so check the refusal before using them. The
    // cast restores the sign: 0xFFFFFFFF becomes -1.
    info.width = static_cast<std::int32_t>(get_le32(p + kBmpWidthOffset));
    info.height = static_cast<std::int32_t>(get_le32(p + kBmpHeightOffset));
    info.image_size = get_le32(p + kBmpImageSizeOffset);
    info.pixel_offset = get_le32(p + kBmpPixelOffsetOffset);
    return info;
}

std::uint32_t natural_mono_bmp_stride(std::int32_t width) {
    const auto bits = static_cast<std::uint64_t>(width < 0 ? 0 : width);
    // Dividing before multiplying does the rounding: width 33 gives 64 / 32 * 4 = 8 bytes, width
    // 32 gives 4. A negative width counts as 0.
    return static_cast<std::uint32_t>((bits + 31u) / 32u * 4u);
}

void invert_bytes(std::uint8_t* bytes, std::size_t count) {
    // Blocks of a fixed length first: a loop with a constant trip count is
    // vectorised at -O2 as well as at -O3, where a loop over `count` bytes
    // is left byte by byte at -O2. The rest of the row goes byte by byte.
    constexpr std::size_t kBlock = 32;
    std::size_t i = 0;
    // Since i never passes count, the subtraction cannot wrap; 70 bytes make two blocks and a tail
    // of 6.
    for (; count - i >= kBlock; i += kBlock) {
        std::uint8_t* block = bytes + i;
        for (std::size_t j = 0; j < kBlock; ++j) {
            // The complement is computed as an int; the cast keeps its low 8 bits, so 0x0F becomes
            // 0xF0.
            block[j] = static_cast<std::uint8_t>(~block[j]);
        }
    }
    for (; i < count; ++i) {
        bytes[i] = static_cast<std::uint8_t>(~bytes[i]);
    }
}

void invert_into(std::uint8_t* to, const std::uint8_t* from, std::size_t count) {
    // As invert_bytes(); a loop of its own, since the two pointers of an
    // in-place call would defeat the vectorised blocks here.
    constexpr std::size_t kBlock = 32;
    std::size_t i = 0;
    for (; count - i >= kBlock; i += kBlock) {
        const std::uint8_t* source = from + i;
        std::uint8_t* target = to + i;
        for (std::size_t j = 0; j < kBlock; ++j) {
            target[j] = static_cast<std::uint8_t>(~source[j]);
        }
    }
    for (; i < count; ++i) {
        to[i] = static_cast<std::uint8_t>(~from[i]);
    }
}

}  // namespace dots
