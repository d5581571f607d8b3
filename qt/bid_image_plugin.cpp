// The plugin that hands Qt a BidImageHandler for the format "bid"
// (image/x-bid), by name or by the file's content.
#include <QImageIOPlugin>

#include "bid_image_handler.h"

namespace dots {

class BidImagePlugin final : public QImageIOPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QImageIOHandlerFactoryInterface_iid FILE "bid.json")

public:
    Capabilities capabilities(QIODevice* device, const QByteArray& format) const override {
        if (format == "bid") {
            return Capabilities(CanRead | CanWrite);
        }
        if (!format.isEmpty() || device == nullptr || !device->isOpen()) {
            return {};
        }
        Capabilities capabilities;
        if (device->isReadable() && BidImageHandler::canRead(device)) {
            capabilities |= CanRead;
        }
        return capabilities;
    }

    QImageIOHandler* create(QIODevice* device, const QByteArray& format) const override {
        auto* handler = new BidImageHandler;
        handler->setDevice(device);
        handler->setFormat(format.isEmpty() ? QByteArray("bid") : format);
        return handler;
    }
};

}  // namespace dots

#include "bid_image_plugin.moc"
