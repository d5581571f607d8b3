#include "bid_image_handler.h"

#include <QIODevice>
#include <QImage>
#include <QImageReader>
#include <QLoggingCategory>
#include <QSize>
#include <QVariant>
#include <QVector>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "bid_format.h"
#include "bid_pixels.h"
#include "mono_bmp.h"

namespace {

Q_LOGGING_CATEGORY(bid_log, "dots.bid", QtWarningMsg)

using dots::kBidHeaderSize;

// How long a device that has no data yet (a socket, a process) may keep a
// read waiting before the picture counts as ending there.
constexpr int kReadWaitMs = 30000;

// The full-size read takes the file in blocks of about this many bytes.
constexpr std::size_t kReadBlockBytes = std::size_t{64} * 1024;

// The general write path converts the picture this many rows at a time, so
// that a large picture in a wide format is never copied whole.
constexpr int kWriteStripRows = 64;

// Reads up to `length` bytes, as many as the device gives before its end;
// a device that has nothing yet is waited for.
qint64 read_up_to(QIODevice* device, char* to, qint64 length) {
    qint64 got = 0;
    while (got < length) {
        const qint64 n = device->read(to + got, length - got);
        if (n < 0) {
            break;
        }
        if (n == 0 && !device->waitForReadyRead(kReadWaitMs)) {
            break;
        }
        got += n;
    }
    return got;
}

// The core's read function over a device.
std::size_t read_device(void* source, std::span<std::uint8_t> into) {
    const qint64 got =
        read_up_to(static_cast<QIODevice*>(source), reinterpret_cast<char*>(into.data()),
                   static_cast<qint64>(into.size()));
    return static_cast<std::size_t>(std::max<qint64>(got, 0));
}

struct HeaderRead {
    dots::Refusal refusal = dots::Refusal::no_signature;
    dots::BidInput facts;
};

// The BID input rule, dotsout's own, which counts zeros for the bytes a
// short file lacks.
HeaderRead check_header(const char* bytes, qint64 length) {
    const std::span header(reinterpret_cast<const std::uint8_t*>(bytes),
                           static_cast<std::size_t>(std::clamp<qint64>(length, 0, kBidHeaderSize)));
    HeaderRead result;
    result.facts = dots::check_bid_input(header);
    result.refusal = result.facts.refusal;
    return result;
}

QString refusal_text(const HeaderRead& header) {
    if (header.refusal == dots::Refusal::negative_size) {
        return QStringLiteral("a BID header of %1 x %2 pixels: a negative size has no picture")
            .arg(header.facts.width)
            .arg(header.facts.height);
    }
    return QStringLiteral("not a BID file: the signature \"Bit Image Data\" is not at offset 10");
}

// The colour that a pixel stands for over a white background, dark or not
// by a fixed threshold of its grey.
bool is_dark(QRgb colour) {
    const int alpha = qAlpha(colour);
    const auto over_white = [alpha](int value) {
        return (value * alpha + 255 * (255 - alpha) + 127) / 255;
    };
    return qGray(over_white(qRed(colour)), over_white(qGreen(colour)), over_white(qBlue(colour))) <
           128;
}

std::uint8_t reverse_bits(std::uint8_t byte) {
    byte = static_cast<std::uint8_t>((byte & 0xF0u) >> 4 | (byte & 0x0Fu) << 4);
    byte = static_cast<std::uint8_t>((byte & 0xCCu) >> 2 | (byte & 0x33u) << 2);
    return static_cast<std::uint8_t>((byte & 0xAAu) >> 1 | (byte & 0x55u) << 1);
}

}  // namespace

namespace dots {

bool BidImageHandler::fail(const QString& why) {
    error_ = why;
    qCWarning(bid_log).noquote() << why;
    return false;
}

bool BidImageHandler::canRead(QIODevice* device) {
    if (device == nullptr || !device->isReadable()) {
        return false;
    }
    const QByteArray start = device->peek(kBidSignatureOffset + kBidSignatureSize);
    return start.size() == static_cast<int>(kBidSignatureOffset + kBidSignatureSize) &&
           std::memcmp(start.constData() + kBidSignatureOffset, kBidSignature, kBidSignatureSize) ==
               0;
}

bool BidImageHandler::canRead() const {
    if (!canRead(device())) {
        return false;
    }
    setFormat("bid");
    return true;
}

bool BidImageHandler::read(QImage* image) {
    error_.clear();
    QIODevice* in = device();
    if (in == nullptr || image == nullptr) {
        return fail(QStringLiteral("no device to read from"));
    }
    std::array<char, kBidHeaderSize> header_bytes{};
    const qint64 header_got = read_up_to(in, header_bytes.data(), kBidHeaderSize);
    const HeaderRead header = check_header(header_bytes.data(), header_got);
    if (header.refusal != Refusal::none) {
        return fail(refusal_text(header));
    }
    const int width = header.facts.width;
    const int height = header.facts.height;
    if (width == 0 || height == 0) {
        return fail(QStringLiteral("a BID file of %1 x %2 pixels has no pixel to show")
                        .arg(width)
                        .arg(height));
    }
    const QSize asked = scaled_size_;
    if (asked.isValid() && !asked.isEmpty() && asked != QSize(width, height)) {
        return read_reduced(header.facts, asked, image);
    }
    return read_full(header.facts, image);
}

bool BidImageHandler::read_full(const BidInput& facts, QImage* image) {
    const int width = facts.width;
    const int height = facts.height;
    const qint64 row_length = facts.row_length;

    // Qt 6's allocation limit, counted in the bytes the picture takes: its
    // own check counts 4 bytes a pixel, so that a 9999 x 9999 picture of
    // 12.5 MB would count as 400 MB and be refused.
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    const qint64 line_bytes = (qint64{width} + 31) / 32 * 4;
    const qint64 limit = qint64{QImageReader::allocationLimit()} * 1024 * 1024;
    if (limit > 0 && line_bytes * height > limit) {
        return fail(QStringLiteral("a %1 x %2 picture is beyond the allocation limit of %3 MB")
                        .arg(width)
                        .arg(height)
                        .arg(QImageReader::allocationLimit()));
    }
#endif
    QImage picture(width, height, QImage::Format_Mono);
    if (picture.isNull()) {
        return fail(
            QStringLiteral("not enough memory for a %1 x %2 picture").arg(width).arg(height));
    }
    // Index 0 black, as in dotsout's BMP files, so that the picture's bits
    // are the file's inverted and a BMP that Qt writes of it converts back.
    picture.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});

    // The rows pass through a buffer of 64 KiB that stays in the
    // cache: read in large blocks, then each row inverted into its scan
    // line in one pass. What a short file lacks is white.
    const std::size_t rows_per_block =
        std::max<std::size_t>(1, kReadBlockBytes / static_cast<std::size_t>(row_length));
    std::vector<std::uint8_t> block(rows_per_block * static_cast<std::size_t>(row_length));
    const std::uint8_t padding = static_cast<std::uint8_t>(~last_byte_mask(width));
    // A scan line may be longer than the row (Qt aligns them to 4 bytes):
    // white there too, rather than what the allocator left, since programs
    // write whole scan lines out (Qt's BMP writer does).
    const auto line_length = static_cast<qint64>(picture.bytesPerLine());
    int y = 0;
    bool ended = false;
    while (y < height && !ended) {
        const int rows =
            static_cast<int>(std::min<qint64>(static_cast<qint64>(rows_per_block), height - y));
        const qint64 got =
            read_up_to(device(), reinterpret_cast<char*>(block.data()), rows * row_length);
        ended = got < rows * row_length;
        for (int i = 0; i < rows; ++i, ++y) {
            std::uint8_t* line = picture.scanLine(y);
            const qint64 have = std::clamp<qint64>(got - i * row_length, 0, row_length);
            invert_into(line, block.data() + i * row_length, static_cast<std::size_t>(have));
            std::memset(line + have, 0xFF, static_cast<std::size_t>(line_length - have));
            // Bits beyond the width white, whatever the file holds there.
            line[row_length - 1] |= padding;
        }
    }
    for (; y < height; ++y) {
        std::memset(picture.scanLine(y), 0xFF, static_cast<std::size_t>(line_length));
    }
    *image = picture;
    return true;
}

// The picture reduced while it is read, by the core's area reduction
// straight to the size asked for (each side at most the picture's; a side
// asked larger is scaled up after): only the reduced picture, one row and
// one row of sums are ever held.
bool BidImageHandler::read_reduced(const BidInput& facts, const QSize& asked, QImage* image) {
    const int width = facts.width;
    const int height = facts.height;
    const ReducedSize size = reduced_size(width, height, asked.width(), asked.height());
    if (size.width == width && size.height == height) {
        QImage picture;
        if (!read_full(facts, &picture)) {
            return false;
        }
        *image = picture.scaled(asked, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        return true;
    }
    QImage reduced(size.width, size.height, QImage::Format_Grayscale8);
    if (reduced.isNull()) {
        return fail(QStringLiteral("not enough memory for a %1 x %2 picture")
                        .arg(size.width)
                        .arg(size.height));
    }
    std::vector<std::uint32_t> sums(static_cast<std::size_t>(size.width));
    std::vector<std::uint8_t> row(facts.row_length);
    ReducedRead reading;
    // What the file lacks is white.
    const std::span pixels(reduced.bits(), static_cast<std::size_t>(reduced.sizeInBytes()));
    if (!start_reduced_read(
            reading, width, height, size.width, size.height, sums,
            {pixels, static_cast<std::size_t>(reduced.bytesPerLine()), PixelLayout::grey8}) ||
        !dots::read_reduced(reading, read_device, device(), row)) {
        return fail(QStringLiteral("a %1 x %2 picture cannot be reduced to %3 x %4")
                        .arg(width)
                        .arg(height)
                        .arg(size.width)
                        .arg(size.height));
    }
    if (asked != QSize(size.width, size.height)) {
        reduced = reduced.scaled(asked, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    *image = reduced;
    return true;
}

bool BidImageHandler::write(const QImage& image) {
    error_.clear();
    QIODevice* out = device();
    if (out == nullptr) {
        return fail(QStringLiteral("no device to write to"));
    }
    if (image.isNull()) {
        return fail(QStringLiteral("no picture to write"));
    }
    const int width = image.width();
    const int height = image.height();
    BidHeader header{};
    if (width > kBidMaxDimension || height > kBidMaxDimension ||
        !format_bid_header(width, height, header)) {
        return fail(QStringLiteral("a %1 x %2 picture does not fit a BID file, which holds at "
                                   "most %3 x %3 pixels")
                        .arg(width)
                        .arg(height)
                        .arg(kBidMaxDimension));
    }
    const auto cannot_write = [this, out] {
        return fail(QStringLiteral("the BID file cannot be written: %1").arg(out->errorString()));
    };
    if (out->write(reinterpret_cast<const char*>(header.data()), kBidHeaderSize) !=
        static_cast<qint64>(kBidHeaderSize)) {
        return cannot_write();
    }

    const std::size_t row_length = bid_row_length(width);
    const std::uint8_t mask = last_byte_mask(width);
    std::vector<std::uint8_t> row(row_length);
    const auto put_row = [&] {
        row[row_length - 1] &= mask;
        return out->write(reinterpret_cast<const char*>(row.data()),
                          static_cast<qint64>(row_length)) == static_cast<qint64>(row_length);
    };

    const QImage::Format format = image.format();
    if (format == QImage::Format_Mono || format == QImage::Format_MonoLSB) {
        // One bit a pixel already: each index is dark or not by its colour.
        const auto dark = [&image](int index) {
            return is_dark(index < image.colorCount() ? image.color(index) : QRgb{0});
        };
        const std::uint8_t ones = dark(1) ? 0xFFu : 0x00u;   // where a bit is 1
        const std::uint8_t zeros = dark(0) ? 0xFFu : 0x00u;  // where a bit is 0
        for (int y = 0; y < height; ++y) {
            const uchar* line = image.constScanLine(y);
            for (std::size_t i = 0; i < row_length; ++i) {
                const std::uint8_t byte =
                    format == QImage::Format_Mono ? line[i] : reverse_bits(line[i]);
                row[i] = static_cast<std::uint8_t>((byte & ones) | (~byte & zeros));
            }
            if (!put_row()) {
                return cannot_write();
            }
        }
        return true;
    }

    for (int top = 0; top < height; top += kWriteStripRows) {
        const int rows = std::min(kWriteStripRows, height - top);
        const QImage strip = image.copy(0, top, width, rows).convertToFormat(QImage::Format_ARGB32);
        if (strip.isNull()) {
            return fail(QStringLiteral("not enough memory to convert a %1-pixel row").arg(width));
        }
        for (int y = 0; y < rows; ++y) {
            const auto* pixels = reinterpret_cast<const QRgb*>(strip.constScanLine(y));
            std::fill(row.begin(), row.end(), std::uint8_t{0});
            for (int x = 0; x < width; ++x) {
                if (is_dark(pixels[x])) {
                    row[static_cast<std::size_t>(x) / 8] |=
                        static_cast<std::uint8_t>(0x80u >> (x % 8));
                }
            }
            if (!put_row()) {
                return cannot_write();
            }
        }
    }
    return true;
}

bool BidImageHandler::supportsOption(ImageOption option) const {
    return option == Size || option == ImageFormat || option == ScaledSize;
}

QVariant BidImageHandler::option(ImageOption option) const {
    if (option == ImageFormat) {
        return QImage::Format_Mono;
    }
    if (option == ScaledSize) {
        return scaled_size_;
    }
    if (option == Size && device() != nullptr && !device()->isSequential()) {
        const QByteArray start = device()->peek(kBidHeaderSize);
        const HeaderRead header = check_header(start.constData(), start.size());
        if (header.refusal == Refusal::none) {
            return QSize(header.facts.width, header.facts.height);
        }
    }
    return {};
}

void BidImageHandler::setOption(ImageOption option, const QVariant& value) {
    if (option == ScaledSize) {
        scaled_size_ = value.toSize();
    }
}

}  // namespace dots
