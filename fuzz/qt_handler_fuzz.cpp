// The Qt image handler (qt/): random files through canRead() and read(), on
// a random-access buffer and on a sequential device that hands the bytes
// over in random chunk sizes, at full size or reduced.
//
// Input: byte 0 seeds the chunk sizes; byte 1 is the size asked for (0:
// the picture's own, else 1 to 255 pixels a side); the rest is the file.
//
// Checks: canRead() is true exactly for the files whose signature is in
// place, and reads nothing (on the buffer); a picture comes exactly for the headers that
// dotsout accepts with at least one pixel, Format_Mono of the header's size
// at full size, the size asked for when reduced, with a reason in words for
// every refusal; and both devices give the same pixels.
#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QtGlobal>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "bid_format.h"
#include "bid_image_handler.h"
#include "dotsout_profile.h"
#include "fuzz_support.h"

namespace {

using namespace dots;

// Pictures of more pixels than this are always read reduced: a full read
// of a 9999 x 9999 header is 12.5 MB, too slow for a fuzz run.
constexpr std::int64_t kFullSizeLimit = std::int64_t{1} << 20;

// A sequential device over a byte string that gives at most a few bytes a
// read, as a pipe does.
class ChunkedDevice final : public QIODevice {
public:
    ChunkedDevice(const QByteArray& bytes, std::uint32_t seed) : bytes_(bytes), state_(seed) {}
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override {
        return bytes_.size() - at_ + QIODevice::bytesAvailable();
    }

protected:
    qint64 readData(char* data, qint64 max) override {
        state_ = state_ * 1103515245u + 12345u;
        const std::uint32_t r = state_ >> 16;
        const qint64 chunk = (r & 7u) == 0 ? 1 + (r % 4096) : 1 + (r % 37);
        const qint64 n = std::min({max, chunk, static_cast<qint64>(bytes_.size()) - at_});
        std::memcpy(data, bytes_.constData() + at_, static_cast<std::size_t>(n));
        at_ += n;
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray bytes_;
    qint64 at_ = 0;
    std::uint32_t state_;
};

bool signature_in_place(const QByteArray& file) {
    return file.size() >= static_cast<int>(kBidSignatureOffset + kBidSignatureSize) &&
           std::memcmp(file.constData() + kBidSignatureOffset, kBidSignature, kBidSignatureSize) ==
               0;
}

bool read(QIODevice& device, const QSize& asked, QImage& image) {
    BidImageHandler handler;
    handler.setDevice(&device);
    if (asked.isValid()) {
        handler.setOption(QImageIOHandler::ScaledSize, asked);
    }
    // On a random-access device, exactly the files with the signature; on a
    // sequential one peek() may hold only the first chunk.
    const bool can_read = handler.canRead();
    if (!device.isSequential()) {
        FUZZ_CHECK(device.pos() == 0);
        FUZZ_CHECK(can_read == signature_in_place(device.peek(64)));
    }
    const bool ok = handler.read(&image);
    FUZZ_CHECK(ok == handler.errorString().isEmpty());
    return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const QByteArray file(reinterpret_cast<const char*>(data + 2), static_cast<int>(size - 2));

    // What dotsout makes of the header, zeros where the file is shorter.
    BidHeader header{};
    std::copy(data + 2, data + 2 + std::min(size - 2, header.size()), header.begin());
    HeaderFacts facts;
    const bool accepted =
        check_dotsout_header(header, facts) == Refusal::none && facts.width > 0 && facts.height > 0;

    QSize asked;
    if (data[1] != 0) {
        asked = QSize(data[1], data[1]);
    } else if (accepted && std::int64_t{facts.width} * facts.height > kFullSizeLimit) {
        asked = QSize(64, 64);
    }

    QBuffer buffer;
    buffer.setData(file);
    buffer.open(QIODevice::ReadOnly);
    QImage from_buffer;
    FUZZ_CHECK(read(buffer, asked, from_buffer) == accepted);
    if (!accepted) {
        FUZZ_CHECK(from_buffer.isNull());
        return 0;
    }
    if (asked.isValid()) {
        FUZZ_CHECK(from_buffer.size() == asked);
    } else {
        FUZZ_CHECK(from_buffer.size() == QSize(facts.width, facts.height));
        FUZZ_CHECK(from_buffer.format() == QImage::Format_Mono);
    }

    ChunkedDevice chunked(file, data[0]);
    chunked.open(QIODevice::ReadOnly);
    QImage from_chunks;
    FUZZ_CHECK(read(chunked, asked, from_chunks));
    FUZZ_CHECK(from_chunks == from_buffer);
    return 0;
}
