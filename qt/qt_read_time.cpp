// Reads one picture through QImageReader, as a Qt program does, and prints
// the seconds the read took, the picture's size and its QImage format, for
// bench/qt_read.py and the package check:
//
//   dots_qt5_read_time FILE [SIZE]   ->   "0.0123 9999 9999 1"
//
// With SIZE the reader is asked for a SIZE x SIZE picture (a thumbnail);
// the plugins are Qt's own, from its library path (QT_PLUGIN_PATH).
#include <QCoreApplication>
#include <QImage>
#include <QImageReader>
#include <QString>

#include <chrono>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fputs("usage: dots_qt_read_time FILE [SIZE]\n", stderr);
        return 2;
    }
    QCoreApplication application(argc, argv);
    QImageReader reader(QString::fromLocal8Bit(argv[1]));
    if (argc == 3) {
        const int size = std::atoi(argv[2]);
        reader.setScaledSize(QSize(size, size));
    }
    const auto start = std::chrono::steady_clock::now();
    const QImage image = reader.read();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (image.isNull()) {
        std::fprintf(stderr, "%s\n", qPrintable(reader.errorString()));
        return 1;
    }
    std::printf("%.4f %d %d %d\n", took.count(), image.width(), image.height(),
                static_cast<int>(image.format()));
    return 0;
}
