// The BID image plugin as Qt programs use it: QImageReader and QImageWriter
// with only the build tree's plugin on the library path.
//
// Reading: every file of read/ against the PNG beside it, on a file, on a
// sequential device and through a real pipe; against what Qt reads from
// dotsout's BMP of the same file; recognition by content and by name;
// refusals. Writing: odd and prime sizes in every QImage format, against
// dotsin's conversion of the BMP that Qt writes, and the sizes refused.
#include <QBuffer>
#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QPoint>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "pictures.h"

namespace {

// Warnings of the plugin's log category, as a program would see them.
std::vector<QString> g_warnings;

void keep_warnings(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtWarningMsg && context.category != nullptr &&
        std::strcmp(context.category, "dots.bid") == 0) {
        g_warnings.push_back(text);
        return;
    }
    std::fprintf(stderr, "%s\n", qPrintable(text));
}

QByteArray file_bytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot read " << qPrintable(path);
        return {};
    }
    return file.readAll();
}

void put_file(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << qPrintable(path);
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// A file that says it is sequential: no seek, no size, peek from its buffer.
class SequentialFile final : public QFile {
public:
    using QFile::QFile;
    bool isSequential() const override { return true; }
};

enum class Device { file, sequential, pipe };
const char* device_name(Device d) {
    return d == Device::file ? "file" : d == Device::sequential ? "sequential file" : "pipe";
}

struct ReadResult {
    QImage image;
    bool can_read = false;
    QString warning;  // the plugin's last warning, if any
};

// Reads `bytes` through QImageReader on one kind of device; `format` empty
// lets the reader recognise the content.
ReadResult read_through(Device kind, const QByteArray& bytes, const QByteArray& format,
                        const QSize& scaled = {}) {
    g_warnings.clear();
    ReadResult result;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("picture.data"));
    std::unique_ptr<QFile> file;
    std::thread writer;
    int pipe_ends[2] = {-1, -1};
    if (kind == Device::pipe) {
        if (pipe(pipe_ends) != 0) {
            ADD_FAILURE() << "pipe";
            return result;
        }
        writer = std::thread([&bytes, out = pipe_ends[1]] {
            qint64 at = 0;
            while (at < bytes.size()) {
                const ssize_t n = ::write(out, bytes.constData() + at,
                                          static_cast<std::size_t>(bytes.size() - at));
                if (n <= 0) {
                    break;  // the reader closed its end
                }
                at += n;
            }
            ::close(out);
        });
        file = std::make_unique<QFile>();
        EXPECT_TRUE(file->open(pipe_ends[0], QIODevice::ReadOnly, QFileDevice::AutoCloseHandle));
        EXPECT_TRUE(file->isSequential());
    } else {
        put_file(path, bytes);
        file = kind == Device::file ? std::make_unique<QFile>(path)
                                    : std::make_unique<SequentialFile>(path);
        EXPECT_TRUE(file->open(QIODevice::ReadOnly));
    }
    {
        QImageReader reader(file.get(), format);
        if (scaled.isValid()) {
            reader.setScaledSize(scaled);
        }
        result.can_read = reader.canRead();
        result.image = reader.read();
    }
    file->close();
    if (writer.joinable()) {
        writer.join();
    }
    if (!g_warnings.empty()) {
        result.warning = g_warnings.back();
    }
    return result;
}

// Pixels as 32-bit colours, so that pictures of different formats compare.
QImage as_rgb(const QImage& image) {
    return image.convertToFormat(QImage::Format_RGB32);
}

QStringList read_files() {
    const QStringList names =
        QDir(QStringLiteral(DOTS_QT_READ_FILES)).entryList({QStringLiteral("*.bid")}, QDir::Files);
    EXPECT_FALSE(names.isEmpty());
    return names;
}

QString read_file(const QString& name) {
    return QStringLiteral(DOTS_QT_READ_FILES "/") + name;
}

// Whether every bit of a one-bit picture's scan lines beyond its width is
// white, whatever the file held there: a program that writes the scan
// lines as they are (Qt's own BMP and PBM writers do) passes them on.
bool bits_beyond_the_width_are_white(const QImage& image) {
    const auto bits = static_cast<int>(image.bytesPerLine() * 8);
    for (int y = 0; y < image.height(); ++y) {
        const uchar* line = image.constScanLine(y);
        for (int x = image.width(); x < bits; ++x) {
            const int index = (line[x / 8] >> (7 - x % 8)) & 1;
            if (index >= image.colorCount() || image.color(index) != qRgb(255, 255, 255)) {
                return false;
            }
        }
    }
    return true;
}

TEST(ReadFiles, EachReadsAsItsPngOnEveryDevice) {
    for (const QString& name : read_files()) {
        const QByteArray bytes = file_bytes(read_file(name));
        QString png = read_file(name);
        png.replace(QStringLiteral(".bid"), QStringLiteral(".png"));
        const QImage expected(png);
        ASSERT_FALSE(expected.isNull()) << qPrintable(png);
        for (Device kind : {Device::file, Device::sequential, Device::pipe}) {
            for (const QByteArray& format : {QByteArray("bid"), QByteArray()}) {
                SCOPED_TRACE(qPrintable(name + QStringLiteral(" on a ") +
                                        QString::fromLatin1(device_name(kind)) +
                                        (format.isEmpty() ? QStringLiteral(", by content")
                                                          : QStringLiteral(", format bid"))));
                const ReadResult result = read_through(kind, bytes, format);
                EXPECT_TRUE(result.can_read);
                ASSERT_FALSE(result.image.isNull()) << qPrintable(result.warning);
                EXPECT_EQ(result.image.format(), QImage::Format_Mono);
                EXPECT_EQ(result.image.size(), expected.size());
                EXPECT_TRUE(as_rgb(result.image) == as_rgb(expected));
                EXPECT_TRUE(bits_beyond_the_width_are_white(result.image));
                EXPECT_TRUE(result.warning.isEmpty()) << qPrintable(result.warning);
            }
        }
    }
}

// dotsout NAME in a scratch folder; the BMP's path, empty if it failed.
QString dotsout_bmp(const QTemporaryDir& dir, const QByteArray& bid) {
    const QString input = dir.filePath(QStringLiteral("picture.bid"));
    put_file(input, bid);
    QProcess run;
    run.start(QStringLiteral(DOTS_DOTSOUT), {input});
    if (!run.waitForFinished() || run.exitCode() != 0) {
        return {};
    }
    return dir.filePath(QStringLiteral("picture.bmp"));
}

TEST(ReadFiles, SamePixelsAsQtReadingDotsoutsBmp) {
    // The read files and a larger picture with every byte value in it.
    std::vector<QByteArray> files;
    for (const QString& name : read_files()) {
        files.push_back(file_bytes(read_file(name)));
    }
    QByteArray large("1000x 300 Bit Image Data     \r\n\x1a", 32);
    for (int i = 0; i < 125 * 300; ++i) {
        large.append(static_cast<char>((i * 7919) >> 3));
    }
    files.push_back(large);
    for (const QByteArray& bid : files) {
        SCOPED_TRACE(bid.left(9).constData());
        QTemporaryDir dir;
        const QString bmp = dotsout_bmp(dir, bid);
        ASSERT_FALSE(bmp.isEmpty());
        const QImage from_bmp(bmp, "bmp");
        ASSERT_FALSE(from_bmp.isNull());
        const ReadResult result = read_through(Device::file, bid, "bid");
        EXPECT_TRUE(result.image == from_bmp) << "format and colour table included";
        EXPECT_TRUE(as_rgb(result.image) == as_rgb(from_bmp));
    }
}

TEST(Recognition, ByNameByContentAndInTheListsQtGives) {
    EXPECT_TRUE(QImageReader::supportedImageFormats().contains("bid"));
    EXPECT_TRUE(QImageWriter::supportedImageFormats().contains("bid"));
    EXPECT_TRUE(QImageReader::supportedMimeTypes().contains("image/x-bid"));
    EXPECT_TRUE(QImageWriter::supportedMimeTypes().contains("image/x-bid"));

    QTemporaryDir dir;
    const QByteArray bid = file_bytes(read_file(QStringLiteral("f-13x7.bid")));
    // By name: a writer given only the name writes BID, and a reader finds
    // the format of what it wrote.
    const QString named = dir.filePath(QStringLiteral("scan.bid"));
    EXPECT_TRUE(QImageWriter(named).write(QImage(read_file(QStringLiteral("f-13x7.png")))));
    EXPECT_EQ(file_bytes(named), bid);
    EXPECT_EQ(QImageReader(named).format(), QByteArray("bid"));
    // By content: a BID file under another name.
    const QString other = dir.filePath(QStringLiteral("scan.dat"));
    put_file(other, bid);
    QImageReader by_content(other);
    EXPECT_EQ(by_content.format(), QByteArray("bid"));
    EXPECT_EQ(by_content.size(), QSize(13, 7));
    EXPECT_EQ(by_content.imageFormat(), QImage::Format_Mono);
    EXPECT_EQ(by_content.read().size(), QSize(13, 7));

    // Not BID: another picture, and signatures that are nearly right.
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        QImage(3, 3, QImage::Format_RGB32).save(&buffer, "png");
    }
    QByteArray lower = bid;
    lower[10] = 'b';
    QByteArray four_spaces = bid;
    four_spaces.remove(24, 1);
    for (const QByteArray& bytes : {png, lower, four_spaces, bid.left(30)}) {
        const QString path = dir.filePath(QStringLiteral("other.dat"));
        put_file(path, bytes);
        EXPECT_NE(QImageReader(path).format(), QByteArray("bid")) << bytes.left(31).constData();
    }
}

TEST(Refusals, FalseWithTheReasonInWords) {
    struct Case {
        const char* what;
        QByteArray bytes;
        const char* reason;  // part of the plugin's warning
    };
    const QByteArray signature("Bit Image Data     \r\n\x1a", 22);
    const Case cases[] = {
        {"no signature", QByteArray("  13x   7 Bit image Data     \r\n\x1a", 32), "signature"},
        {"four spaces", QByteArray("  13x   7 Bit Image Data    \r\n\x1a ", 32), "signature"},
        {"empty file", QByteArray(), "signature"},
        {"header cut at 30 bytes", QByteArray("  13x   7 Bit Image Data     \r", 30), "signature"},
        {"negative width", QByteArray("  -5x   3 ") + signature, "negative"},
        {"negative height", QByteArray("   5x  -3 ") + signature, "negative"},
        {"no pixels (0 wide)", QByteArray("   0x   3 ") + signature, "no pixel"},
        {"no pixels (0 high)", QByteArray("   7x   0 ") + signature, "no pixel"},
    };
    for (const Case& c : cases) {
        for (Device kind : {Device::file, Device::pipe}) {
            SCOPED_TRACE(std::string(c.what) + " on a " + device_name(kind));
            const ReadResult result = read_through(kind, c.bytes, "bid");
            EXPECT_TRUE(result.image.isNull());
            EXPECT_TRUE(result.warning.contains(QString::fromLatin1(c.reason)))
                << "warning: " << qPrintable(result.warning);
        }
    }
    // dotsout refuses the same files, and converts a 0-wide one to a BMP that
    // Qt cannot read either.
    for (const Case& c : cases) {
        QTemporaryDir dir;
        const QString bmp = dotsout_bmp(dir, c.bytes);
        if (!bmp.isEmpty()) {
            EXPECT_TRUE(c.bytes.startsWith("   0x") || c.bytes.startsWith("   7x   0")) << c.what;
            EXPECT_TRUE(QImage(bmp, "bmp").isNull()) << c.what;
        }
    }
}

// A BID file of width x height whose pixel (x, y) is black(x, y), cut
// after `rows` rows.
QByteArray bid_file(int width, int height, const std::function<bool(int, int)>& black, int rows) {
    char header[33];
    std::snprintf(header, sizeof header, "%4dx%4d Bit Image Data     \r\n\x1a", width, height);
    QByteArray bytes(header, 32);
    const int length = (width + 7) / 8;
    QByteArray row(length, '\0');
    for (int y = 0; y < rows; ++y) {
        row.fill('\0');
        for (int x = 0; x < width; ++x) {
            if (black(x, y)) {
                row[x / 8] = static_cast<char>(row[x / 8] | (0x80 >> (x % 8)));
            }
        }
        bytes += row;
    }
    return bytes;
}

// The picture of a BID file's bytes, rows the file lacks white.
dots_test::Picture picture_of(const QByteArray& bid, int width, int height) {
    dots_test::Picture p{
        width, height,
        dots_test::Bytes(dots_test::bid_row_length(width) * static_cast<std::size_t>(height))};
    std::copy_n(bid.constData() + 32,
                std::min<std::size_t>(static_cast<std::size_t>(bid.size()) - 32, p.rows.size()),
                p.rows.begin());
    return p;
}

// The largest difference of a reduced read's grey levels from the exact
// area average of the picture (tests/pictures.h).
double worst_against_model(const QImage& image, const dots_test::Picture& p) {
    return dots_test::grey_error(
               dots_test::area_average(p, p.height, image.width(), image.height()), image.width(),
               image.height(), [&image](int x, int y) { return qGray(image.pixel(x, y)); })
        .max;
}

// The plugin's pass is exact, rounded to the nearest level (a tie either
// way against the model's doubles).
constexpr double kRounding = 0.5 + 1e-6;

TEST(ScaledReads, TheLargestPictureAsAThumbnailOnEveryDevice) {
    // 9999 x 9999, its left third black, cut after 6000 rows: the rest is
    // white.
    const QByteArray bid = bid_file(
        9999, 9999, [](int x, int) { return x < 3333; }, 6000);
    for (Device kind : {Device::file, Device::sequential, Device::pipe}) {
        SCOPED_TRACE(device_name(kind));
        const ReadResult result = read_through(kind, bid, "bid", QSize(256, 256));
        ASSERT_EQ(result.image.size(), QSize(256, 256)) << qPrintable(result.warning);
        const auto grey = [&result](int x, int y) { return qGray(result.image.pixel(x, y)); };
        EXPECT_LT(grey(40, 40), 16);
        EXPECT_GT(grey(200, 40), 240);
        // Reduced row 153 spans rows 5976.0 to 6015.0: the file's last 24.0
        // rows, the rest white.
        EXPECT_EQ(grey(40, 153), 98);
        EXPECT_GT(grey(40, 154), 240);
        EXPECT_GT(grey(40, 200), 240);  // below the rows the file holds
        EXPECT_GT(grey(200, 200), 240);
        if (kind == Device::file) {
            EXPECT_LE(worst_against_model(result.image, picture_of(bid, 9999, 9999)), kRounding);
        }
    }
}

TEST(ReadFiles, TheLargestPictureAtFullSizeWithinQtsAllocationLimit) {
    // 12.5 MB at one bit a pixel: within Qt 6's default limit, which its
    // own BMP reader counts at four bytes a pixel and refuses.
    const auto black = [](int x, int y) { return (x / 1000 + y / 1000) % 2 == 0; };
    const QByteArray bid = bid_file(9999, 9999, black, 9999);
    for (Device kind : {Device::file, Device::pipe}) {
        SCOPED_TRACE(device_name(kind));
        const ReadResult result = read_through(kind, bid, "bid");
        ASSERT_EQ(result.image.size(), QSize(9999, 9999)) << qPrintable(result.warning);
        EXPECT_EQ(result.image.format(), QImage::Format_Mono);
        for (const QPoint at : {QPoint(0, 0), QPoint(999, 999), QPoint(1000, 0), QPoint(9998, 9998),
                                QPoint(5500, 4500), QPoint(9998, 0)}) {
            EXPECT_EQ(qGray(result.image.pixel(at)) == 0, black(at.x(), at.y()))
                << at.x() << ", " << at.y();
        }
    }
}

TEST(ScaledReads, CloseToTheFullPictureScaledDown) {
    // Greys that a reduction has to average: a 4 x 4 ordered dither of a
    // gradient from white at the left to black at the right, and a black
    // block with a white hole.
    const auto black = [](int x, int y) {
        static const int bayer[4][4] = {
            {0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
        const bool block = x >= 100 && x < 300 && y >= 400 && y < 600 &&
                           !(x >= 150 && x < 250 && y >= 450 && y < 550);
        return block || bayer[y % 4][x % 4] < x * 17 / 1000;
    };
    const QByteArray bid = bid_file(1000, 700, black, 700);
    for (const QSize asked : {QSize(100, 70), QSize(128, 90), QSize(250, 175), QSize(333, 233)}) {
        SCOPED_TRACE(std::to_string(asked.width()) + " x " + std::to_string(asked.height()));
        const QImage reduced = read_through(Device::file, bid, "bid", asked).image;
        ASSERT_EQ(reduced.size(), asked);
        // Straight to the size asked: the area average, no second scaling.
        EXPECT_LE(worst_against_model(reduced, picture_of(bid, 1000, 700)), kRounding);
        const QImage full = read_through(Device::file, bid, "bid").image;
        const QImage scaled = full.convertToFormat(QImage::Format_RGB32)
                                  .scaled(asked, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        // Compared in blocks of 5 x 5 reduced pixels, where the dither's
        // pattern has averaged out whatever the filter: within 6 grey levels
        // on average of Qt's own smooth scaling.
        long difference = 0;
        long blocks = 0;
        for (int top = 0; top + 5 <= asked.height(); top += 5) {
            for (int left = 0; left + 5 <= asked.width(); left += 5) {
                long sum = 0;
                for (int y = top; y < top + 5; ++y) {
                    for (int x = left; x < left + 5; ++x) {
                        sum += qGray(reduced.pixel(x, y)) - qGray(scaled.pixel(x, y));
                    }
                }
                difference += std::abs(sum) / 25;
                ++blocks;
            }
        }
        EXPECT_LT(difference, 6 * blocks);
    }
    // Asked for more than the picture: read whole, then scaled up.
    const QImage larger =
        read_through(Device::file, bid_file(13, 7, black, 7), "bid", QSize(26, 14)).image;
    EXPECT_EQ(larger.size(), QSize(26, 14));
    // One side asked smaller, one larger: reduced across, then scaled up.
    const QImage wide =
        read_through(Device::file, bid_file(100, 3, black, 3), "bid", QSize(10, 10)).image;
    EXPECT_EQ(wide.size(), QSize(10, 10));
}

// A 1-bit picture of any size, no symmetry, black index 0 as QImage makes
// it: a frame, a diagonal and a checked block. White first, so that the
// bits beyond the width are white.
QImage reference_picture(int width, int height) {
    QImage image(width, height, QImage::Format_Mono);
    image.fill(1);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const bool black = x == 0 || y == height - 1 || x == (y * 3) % width ||
                               (x > width / 2 && y < height / 2 && (x + y) % 2 == 0);
            if (black) {
                image.setPixel(x, y, 0);
            }
        }
    }
    return image;
}

// The BID file of a picture whose black pixels are those of `black`.
QByteArray bid_of(const QImage& black) {
    char header[33];
    std::snprintf(header, sizeof header, "%4dx%4d Bit Image Data     \r\n\x1a", black.width(),
                  black.height());
    QByteArray bytes(header, 32);
    const int length = (black.width() + 7) / 8;
    for (int y = 0; y < black.height(); ++y) {
        QByteArray row(length, '\0');
        for (int x = 0; x < black.width(); ++x) {
            if (qGray(black.pixel(x, y)) < 128) {
                row[x / 8] = static_cast<char>(row[x / 8] | (0x80 >> (x % 8)));
            }
        }
        bytes += row;
    }
    return bytes;
}

QByteArray write_through(const QImage& image, bool* ok = nullptr) {
    g_warnings.clear();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "bid");
    const bool written = writer.write(image);
    if (ok != nullptr) {
        *ok = written;
    } else {
        EXPECT_TRUE(written) << qPrintable(g_warnings.empty() ? QString() : g_warnings.back());
    }
    return bytes;
}

const int kSizes[][2] = {{1, 1},  {2, 3},   {7, 5},  {8, 1},  {9, 2},   {13, 11},
                         {17, 3}, {31, 29}, {33, 7}, {64, 2}, {97, 13}, {1, 17}};

TEST(Writing, OddAndPrimeSizesInEveryFormat) {
    for (const auto& size : kSizes) {
        const QImage picture = reference_picture(size[0], size[1]);
        const QByteArray expected = bid_of(picture);
        for (int f = QImage::Format_Mono; f < QImage::NImageFormats; ++f) {
            const auto format = static_cast<QImage::Format>(f);
            SCOPED_TRACE(std::to_string(size[0]) + " x " + std::to_string(size[1]) +
                         ", QImage format " + std::to_string(f));
            const QImage converted = picture.convertToFormat(format);
            ASSERT_EQ(converted.format(), format);
            // An alpha-only picture is black wherever it is opaque: all of it.
            const QByteArray wanted =
                format == QImage::Format_Alpha8 ? bid_of(converted) : expected;
            const QByteArray written = write_through(converted);
            EXPECT_EQ(written.toHex().toStdString(), wanted.toHex().toStdString());
            // And back through the plugin: the same picture.
            const ReadResult back = read_through(Device::file, written, "bid");
            if (format != QImage::Format_Alpha8) {
                EXPECT_TRUE(as_rgb(back.image) == as_rgb(picture));
            }
        }
    }
}

TEST(Writing, SameBytesAsDotsinFromTheBmpQtWrites) {
    for (const auto& size : kSizes) {
        SCOPED_TRACE(std::to_string(size[0]) + " x " + std::to_string(size[1]));
        const QImage picture = reference_picture(size[0], size[1]);
        QTemporaryDir dir;
        const QString bmp = dir.filePath(QStringLiteral("picture.bmp"));
        ASSERT_TRUE(picture.save(bmp, "bmp"));
        QProcess run;
        run.start(QStringLiteral(DOTS_DOTSIN), {bmp});
        ASSERT_TRUE(run.waitForFinished());
        ASSERT_EQ(run.exitCode(), 0) << run.readAllStandardError().constData();
        const QByteArray from_dotsin = file_bytes(dir.filePath(QStringLiteral("picture.bid")));
        EXPECT_EQ(write_through(picture).toHex().toStdString(), from_dotsin.toHex().toStdString());
    }
}

TEST(Writing, BlackWhereDarkWhateverTheColourTable) {
    const QImage picture = reference_picture(13, 11);
    const QByteArray expected = bid_of(picture);
    // The same picture with white as index 0: the bits inverted, the colours
    // the same.
    QImage swapped = picture;
    swapped.invertPixels();
    swapped.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    ASSERT_TRUE(as_rgb(swapped) == as_rgb(picture));
    EXPECT_EQ(write_through(swapped), expected);
    EXPECT_EQ(write_through(swapped.convertToFormat(QImage::Format_MonoLSB)), expected);

    // The threshold: grey 127 and below is black, 128 and above white; a
    // transparent pixel is white, over the white of the page.
    QImage grey(6, 1, QImage::Format_ARGB32);
    const QRgb colours[] = {qRgb(127, 127, 127), qRgb(128, 128, 128), qRgba(0, 0, 0, 0),
                            qRgba(0, 0, 0, 255), qRgb(255, 0, 0),     qRgb(0, 0, 255)};
    for (int x = 0; x < 6; ++x) {
        grey.setPixel(x, 0, colours[x]);
    }
    // Black: grey 127, opaque black, red (grey 87), blue (grey 39).
    EXPECT_EQ(write_through(grey).mid(32).toHex(), QByteArray("9c"));
}

// A one-bit picture's scan lines beyond its width hold whatever the
// program left there (fill() sets them too): the BID rows hold 0 there.
TEST(Writing, BitsBeyondTheWidthAreZeroWhateverTheScanLinesHold) {
    for (const QImage::Format format : {QImage::Format_Mono, QImage::Format_MonoLSB}) {
        SCOPED_TRACE("QImage format " + std::to_string(format));
        QImage black(13, 2, format);
        black.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
        black.fill(0);
        EXPECT_EQ(write_through(black).mid(32).toHex(), QByteArray("fff8fff8"));
        QImage white_first(13, 2, format);
        white_first.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
        white_first.fill(1);
        EXPECT_EQ(write_through(white_first).mid(32).toHex(), QByteArray("fff8fff8"));
    }
}

TEST(Writing, SizesTheFormatCannotHoldAreRefused) {
    for (const QSize size : {QSize(10000, 1), QSize(1, 10000)}) {
        QImage image(size, QImage::Format_Mono);
        image.fill(0);
        bool ok = true;
        const QByteArray bytes = write_through(image, &ok);
        EXPECT_FALSE(ok);
        EXPECT_TRUE(bytes.isEmpty());
        ASSERT_FALSE(g_warnings.empty());
        EXPECT_TRUE(g_warnings.back().contains(QStringLiteral("9999 x 9999")))
            << qPrintable(g_warnings.back());
    }
    // The largest that fits is written.
    QImage largest(9999, 1, QImage::Format_Mono);
    largest.fill(1);
    EXPECT_EQ(write_through(largest).size(), 32 + 1250);
}

TEST(Writing, AFullDeviceIsAFailureWithItsReason) {
    QFile full(QStringLiteral("/dev/full"));
    if (!full.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        GTEST_SKIP() << "no /dev/full";
    }
    g_warnings.clear();
    QImageWriter writer(&full, "bid");
    EXPECT_FALSE(writer.write(reference_picture(97, 13)));
    ASSERT_FALSE(g_warnings.empty());
    EXPECT_TRUE(g_warnings.back().contains(QStringLiteral("cannot be written")))
        << qPrintable(g_warnings.back());
}

}  // namespace

int main(int argc, char** argv) {
    // A pipe whose reader stopped early must not end the test.
    std::signal(SIGPIPE, SIG_IGN);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler(keep_warnings);
    QCoreApplication application(argc, argv);
    // Only the build tree's plugin: an installed one must not stand in.
    QCoreApplication::setLibraryPaths({QStringLiteral(DOTS_QT_PLUGIN_PATH)});
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
