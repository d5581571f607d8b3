// The coder module bid.so: ImageMagick 6 writes BID files itself.
//
// The picture is made black and white by ImageMagick's own PBM writer (into
// memory, the first frame only, raw), exactly the PBM that pbmtobid would be
// given, and its raw rows are the BID rows: the file is the BID header and
// those rows, byte for byte what pbmtobid makes of that PBM. The file is
// written through ImageMagick's blob calls, as its own writers write theirs:
// a new file gets 0666 less the umask, an existing one is written over in
// place and keeps its owner and mode, "-" is standard output, and a blob
// stays in memory. Reading BID stays with the delegate entry of
// delegates.xml (bidtopbm): this module registers no decoder.
//
// ImageMagick finds the module by the format's name, through bid.la in its
// coder folder (or a folder of MAGICK_CODER_MODULE_PATH), and calls
// RegisterBIDImage when it first meets the format BID.

#include <magick/MagickCore.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "bid_format.h"
#include "pbm_format.h"

// MagickCore's blob calls, through which every coder of ImageMagick 6
// writes its file. libMagickCore-6 exports them, but declares them in a
// header that its development package does not install (blob-private.h);
// these are its declarations, unchanged through ImageMagick 6.
extern "C" {
enum BlobMode {
    UndefinedBlobMode,
    ReadBlobMode,
    ReadBinaryBlobMode,
    WriteBlobMode,
    WriteBinaryBlobMode,
    AppendBlobMode,
    AppendBinaryBlobMode
};
MagickExport MagickBooleanType OpenBlob(const ImageInfo*, Image*, const BlobMode, ExceptionInfo*);
MagickExport ssize_t WriteBlob(Image*, const size_t, const unsigned char*);
MagickExport MagickBooleanType CloseBlob(Image*);
}

namespace {

// The PBM that ImageMagick writes of the first frame: raw (P4) whatever
// -compress says, since the plain form's pixels are the same. Null, with
// the reason in `exception`, when it cannot be made.
unsigned char* first_frame_pbm(const ImageInfo* image_info, Image* image, std::size_t& length,
                               ExceptionInfo* exception) {
    Image* frame = CloneImage(image, 0, 0, MagickTrue, exception);
    if (frame == nullptr) {
        return nullptr;
    }
    ImageInfo* pbm_info = CloneImageInfo(image_info);
    (void)CopyMagickString(pbm_info->magick, "PBM", MaxTextExtent);
    (void)CopyMagickString(pbm_info->filename, "pbm:", MaxTextExtent);
    pbm_info->compression = UndefinedCompression;
    pbm_info->adjoin = MagickFalse;
    unsigned char* pbm = ImageToBlob(pbm_info, frame, &length, exception);
    pbm_info = DestroyImageInfo(pbm_info);
    frame = DestroyImage(frame);
    return pbm;
}

// The raster's first byte in `pbm`, once the header is read; 0 when the
// bytes are not a raw PBM header (which ImageMagick's PBM writer never
// gives, so this only guards the reads below).
std::size_t raw_raster_offset(const unsigned char* pbm, std::size_t length,
                              dots::PbmHeaderReader& reader) {
    for (std::size_t at = 0; at < length; ++at) {
        const dots::PbmHeaderStep step = dots::feed_pbm_header(reader, pbm[at]);
        if (step == dots::PbmHeaderStep::refused) {
            return 0;
        }
        if (step == dots::PbmHeaderStep::complete) {
            return reader.coding == dots::PbmCoding::raw ? at + 1 : 0;
        }
    }
    return 0;
}

MagickBooleanType write_rows(Image* image, const unsigned char* raster, std::size_t available,
                             std::size_t rows_size) {
    const std::size_t given = available < rows_size ? available : rows_size;
    if (static_cast<std::size_t>(WriteBlob(image, given, raster)) != given) {
        return MagickFalse;
    }
    // A raster cut short ends in white rows, as pbmtobid writes them.
    static constexpr std::array<unsigned char, 4096> kWhite{};
    for (std::size_t left = rows_size - given; left > 0;) {
        const std::size_t part = left < kWhite.size() ? left : kWhite.size();
        if (static_cast<std::size_t>(WriteBlob(image, part, kWhite.data())) != part) {
            return MagickFalse;
        }
        left -= part;
    }
    return MagickTrue;
}

MagickBooleanType write_bid_image(const ImageInfo* image_info, Image* image) {
    ExceptionInfo* exception = &image->exception;
    if (image->columns > static_cast<std::size_t>(dots::kBidMaxDimension) ||
        image->rows > static_cast<std::size_t>(dots::kBidMaxDimension)) {
        (void)ThrowMagickException(exception, GetMagickModule(), ImageError,
                                   "WidthOrHeightExceedsLimit", "`%s'", image->filename);
        return MagickFalse;
    }
    std::size_t length = 0;
    unsigned char* pbm = first_frame_pbm(image_info, image, length, exception);
    if (pbm == nullptr) {
        return MagickFalse;
    }
    dots::PbmHeaderReader reader;
    const std::size_t raster = raw_raster_offset(pbm, length, reader);
    dots::BidHeader header;
    if (raster == 0 || !dots::format_bid_header(reader.width, reader.height, header)) {
        pbm = static_cast<unsigned char*>(RelinquishMagickMemory(pbm));
        (void)ThrowMagickException(exception, GetMagickModule(), CoderError, "ImproperImageHeader",
                                   "`%s'", image->filename);
        return MagickFalse;
    }
    const std::size_t rows_size =
        std::size_t{dots::bid_row_length(reader.width)} * static_cast<std::size_t>(reader.height);
    MagickBooleanType status = OpenBlob(image_info, image, WriteBinaryBlobMode, exception);
    if (status != MagickFalse) {
        // A failed write is reported by ImageMagick ("unable to write
        // file"), as for its own writers.
        if (static_cast<std::size_t>(WriteBlob(image, header.size(), header.data())) !=
                header.size() ||
            write_rows(image, pbm + raster, length - raster, rows_size) == MagickFalse) {
            status = MagickFalse;
        }
        // ImageMagick 6's CloseBlob gives MagickTrue when the stream failed
        // (its flush or its close), not when it succeeded.
        if (CloseBlob(image) != MagickFalse) {
            status = MagickFalse;
        }
    }
    pbm = static_cast<unsigned char*>(RelinquishMagickMemory(pbm));
    return status;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) std::size_t RegisterBIDImage(void) {
    MagickInfo* entry = SetMagickInfo("BID");
    entry->encoder = write_bid_image;
    entry->description = ConstantString("Bit Image Data");
    entry->magick_module = ConstantString("BID");
    (void)RegisterMagickInfo(entry);
    return MagickImageCoderSignature;
}

__attribute__((visibility("default"))) void UnregisterBIDImage(void) {
    (void)UnregisterMagickInfo("BID");
}
}
