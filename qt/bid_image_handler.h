// The Qt image handler for BID files: reads what dotsout converts into a
// QImage::Format_Mono picture (index 0 black, index 1 white, as Qt reads
// dotsout's BMP of the same file), reduced while reading when a smaller
// size is asked for, and writes any QImage as a BID file.
//
// Qt gives a handler no way to say why it refused: QImageReader and
// QImageWriter report their own generic texts. The reason, in words, is
// kept in errorString() and logged as a warning of the category "dots.bid".
#pragma once

#include <QImageIOHandler>
#include <QSize>
#include <QString>

class QIODevice;
class QImage;

namespace dots {

struct BidInput;

class BidImageHandler final : public QImageIOHandler {
public:
    bool canRead() const override;
    bool read(QImage* image) override;
    bool write(const QImage& image) override;
    bool supportsOption(ImageOption option) const override;
    QVariant option(ImageOption option) const override;
    void setOption(ImageOption option, const QVariant& value) override;

    // Whether the device's next bytes hold a BID header's signature; reads
    // nothing from it (peek only).
    static bool canRead(QIODevice* device);

    // Why the last read or write failed; empty after a success.
    QString errorString() const { return error_; }

private:
    bool read_full(const BidInput& facts, QImage* image);
    bool read_reduced(const BidInput& facts, const QSize& asked, QImage* image);
    bool fail(const QString& why);

    QString error_;
    QSize scaled_size_;  // empty: the picture's own size
};

}  // namespace dots
