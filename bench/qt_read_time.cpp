// Reads one picture through QImageReader, as a Qt program does, and prints
// the seconds the read took, the picture's size and its QImage format, for
// bench/qt_read.py and the package check:
//
//   dots_qt5_read_time FILE [SIZE [OUT]]   ->   "0.0123 9999 9999 1"
//
// With SIZE (N for N x N, or WxH) the reader is asked for a picture of that
// size (a thumbnail); with OUT the picture read is saved there (a .png),
// for bench/thumbnail.py's error figures. The plugins are Qt's own, from
// its library path (QT_PLUGIN_PATH).
#include <QCoreApplication>
#include <QImage>
#include <QImageReader>
#include <QString>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    if (argc < 2 || argc > 4) {
        std::fputs("usage: dots_qt_read_time FILE [SIZE [OUT]]\n", stderr);
        return 2;
    }
    QCoreApplication application(argc, argv);
    QImageReader reader(QString::fromLocal8Bit(argv[1]));
    if (argc >= 3) {
        const char* by = std::strchr(argv[2], 'x');
        const int width = std::atoi(argv[2]);
        reader.setScaledSize(QSize(width, by != nullptr ? std::atoi(by + 1) : width));
    }
    const auto start = std::chrono::steady_clock::now();
    const QImage image = reader.read();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (image.isNull()) {
        std::fprintf(stderr, "%s\n", qPrintable(reader.errorString()));
        return 1;
    }
    if (argc == 4 && !image.save(QString::fromLocal8Bit(argv[3]))) {
        std::fprintf(stderr, "cannot save %s\n", argv[3]);
        return 1;
    }
    std::printf("%.4f %d %d %d\n", took.count(), image.width(), image.height(),
                static_cast<int>(image.format()));
    return 0;
}
