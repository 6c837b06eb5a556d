/*
 * Turns PNG, JPEG and GIF bytes into images, or gives a null image when they cannot be used. A
 * file goes from loadCoverImage, which remembers results per path, to decodeCoverImage, which
 * turns GIFs away, and on to decodeImageSafely, which reads the dimensions from the header before
 * it picks a decoder. The PNG and JPEG decoders check the size again as their library reports it,
 * before pixel memory is allocated. The map in loadCoverImage is the only state kept between
 * calls, and it has no lock.
 */
#include "presets/CoverImages.h"

#include <csetjmp>
#include <cstring>
#include <cstdio>
#include <map>
#include <vector>
#include <png.h>
#include <jpeglib.h>

namespace vesk::presets
{
namespace cover_detail
{
// The limit itself is allowed: with 4194304 pixels, 2048 x 2048 passes and 2049 x 2048 (4196352)
// does not. The 64-bit parameters keep the product of two 32-bit header values from wrapping.
bool tooLarge (juce::int64 w, juce::int64 h, juce::int64 maxPixels)
{
    return w <= 0 || h <= 0 || w * h > maxPixels;
}

juce::Image decodePng (const void* data, size_t size, juce::int64 maxPixels)
{
    png_image image {};
    image.version = PNG_IMAGE_VERSION;
    // The simplified interface catches every libpng error itself and reports failure.
    if (png_image_begin_read_from_memory (&image, data, size) == 0)
        return {};
    if (tooLarge (image.width, image.height, maxPixels))
    {
        // A read that was begun but not finished still owns libpng's state, which has to be
        // released here.
        png_image_free (&image);
        return {};
    }
    // Makes libpng convert palette, grey and 16-bit sources to four bytes per pixel, which the
    // index below relies on: in a 10 pixel wide image, pixel (3, 2) starts at byte (2 * 10 + 3) *
    // 4 = 92.
    image.format = PNG_FORMAT_RGBA;
    std::vector<png_byte> pixels (PNG_IMAGE_SIZE (image));
    if (png_image_finish_read (&image, nullptr, pixels.data(), 0, nullptr) == 0)
        return {};
    const int w = (int) image.width, h = (int) image.height;
    juce::Image result (juce::Image::ARGB, w, h, false);
    juce::Image::BitmapData bits (result, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            const auto* p = pixels.data() + ((size_t) y * (size_t) w + (size_t) x) * 4;
            // PNG alpha is not premultiplied while JUCE's ARGB pixels are; going through Colour
            // does the conversion.
            bits.setPixelColour (x, y, juce::Colour (p[0], p[1], p[2], p[3]));
        }
    return result;
}

struct JpegErrors
{
    // Has to stay the first member: jpegFail casts the library's pointer to it back to the whole
    // struct.
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

// libjpeg requires that error_exit does not return, and its default one ends the process. The jump
// lands at the setjmp in decodeJpegInto, which must still be running.
void jpegFail (j_common_ptr info)
{
    std::longjmp (reinterpret_cast<JpegErrors*> (info->err)->jump, 1);
}

void jpegQuiet (j_common_ptr) {}

/** Decodes into rgb; false on any error. Nothing with a destructor lives in this frame, so the
    library's error exit may jump back into it. */
bool decodeJpegInto (const void* data, size_t size, juce::int64 maxPixels, std::vector<unsigned char>& rgb, int& width, int& height)
{
    jpeg_decompress_struct info;
    JpegErrors errors;
    info.err = jpeg_std_error (&errors.manager);
    errors.manager.error_exit = jpegFail;
    errors.manager.output_message = jpegQuiet;
    // Set before the first library call that can fail. A later error comes back here with a value
    // other than 0, and the decoder is released.
    if (setjmp (errors.jump) != 0)
    {
        jpeg_destroy_decompress (&info);
        return false;
    }
    jpeg_create_decompress (&info);
    jpeg_mem_src (&info, static_cast<const unsigned char*> (data), (unsigned long) size);
    if (jpeg_read_header (&info, TRUE) != JPEG_HEADER_OK || tooLarge (info.image_width, info.image_height, maxPixels))
    {
        jpeg_destroy_decompress (&info);
        return false;
    }
    // Takes effect only between reading the header and starting the decompression. It guarantees
    // the three bytes per pixel that rgb is sized for; a source libjpeg cannot convert to RGB ends
    // in jpegFail.
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress (&info);
    width = (int) info.output_width;
    height = (int) info.output_height;
    rgb.resize ((size_t) width * (size_t) height * 3);
    // jpeg_read_scanlines advances output_scanline itself, so the row pointer follows it.
    while (info.output_scanline < info.output_height)
    {
        JSAMPROW row = rgb.data() + (size_t) info.output_scanline * (size_t) width * 3;
        jpeg_read_scanlines (&info, &row, 1);
    }
    jpeg_finish_decompress (&info);
    jpeg_destroy_decompress (&info);
    return true;
}

juce::Image decodeJpeg (const void* data, size_t size, juce::int64 maxPixels)
{
    // Owned here rather than in decodeJpegInto, so the buffer is freed normally even after an
    // error jump.
    std::vector<unsigned char> rgb;
    int w = 0, h = 0;
    if (! decodeJpegInto (data, size, maxPixels, rgb, w, h))
        return {};
    juce::Image result (juce::Image::RGB, w, h, false);
    juce::Image::BitmapData bits (result, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            const auto* p = rgb.data() + ((size_t) y * (size_t) w + (size_t) x) * 3;
            bits.setPixelColour (x, y, juce::Colour (p[0], p[1], p[2]));
        }
    return result;
}
} // namespace cover_detail

juce::Image decodeImageSafely (const void* data, size_t size, juce::int64 maxPixels)
{
    if (data == nullptr || size < 6)
        return {};
    const auto* b = static_cast<const juce::uint8*> (data);
    if (std::memcmp (b, "GIF8", 4) == 0)
    {
        juce::MemoryInputStream gif (data, size, false);
        return juce::GIFImageFormat().decodeImage (gif);
    }
    juce::MemoryInputStream in (data, size, false);
    const auto dims = readImageHeaderSize (in);
    if (cover_detail::tooLarge (dims.x, dims.y, maxPixels))
        return {};
    // A size above zero means the header was PNG or JPEG, so the first byte is enough to tell them
    // apart.
    return b[0] == 0x89 ? cover_detail::decodePng (data, size, maxPixels) : cover_detail::decodeJpeg (data, size, maxPixels);
}

juce::Image decodeCoverImage (const void* data, size_t size)
{
    // Covers are never GIFs: setPackCover stores JPEG.
    if (size >= 4 && std::memcmp (data, "GIF8", 4) == 0)
        return {};
    return decodeImageSafely (data, size, coverPixelLimit);
}

juce::Point<int> readImageHeaderSize (juce::InputStream& in)
{
    juce::uint8 head[24] = {};
    if (in.read (head, 24) < 24)
        return {};
    // A value with the top bit set turns negative, which tooLarge refuses.
    const auto be32 = [] (const juce::uint8* p) {
        return (int) ((juce::uint32) p[0] << 24 | (juce::uint32) p[1] << 16 | (juce::uint32) p[2] << 8 | p[3]);
    };
    if (head[0] == 0x89 && head[1] == 'P' && head[2] == 'N' && head[3] == 'G')
        return { be32 (head + 16), be32 (head + 20) };
    if (head[0] != 0xff || head[1] != 0xd8)
        return {};
    // JPEG: walk the segments to the first start-of-frame.
    in.setPosition (2);
    for (int guard = 0; guard < 4096 && ! in.isExhausted(); ++guard)
    {
        if ((in.readByte() & 0xff) != 0xff)
            return {};
        int marker = 0xff;
        // Any number of 0xff fill bytes may stand before a marker.
        while (marker == 0xff && ! in.isExhausted())
            marker = in.readByte() & 0xff;
        // These markers stand alone, with no length or content to skip.
        if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd8))
            continue;
        const int len = ((in.readByte() & 0xff) << 8) | (in.readByte() & 0xff);
        if (len < 2)
            return {};
        // The range holds the frame headers except c4, c8 and cc, which mark other segments. Since
        // segments are skipped by length, a thumbnail embedded in metadata is not taken for the
        // picture's own frame.
        const bool isFrame = marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
        if (isFrame)
        {
            juce::uint8 f[5] = {};
            if (in.read (f, 5) < 5)
                return {};
            // After the precision byte come height, then width: 08 01 e0 02 80 gives 640 x 480.
            return { (f[3] << 8) | f[4], (f[1] << 8) | f[2] };
        }
        // The length counts its own two bytes, already read: 16 leaves 14 to skip.
        if (! in.setPosition (in.getPosition() + len - 2))
            return {};
    }
    return {};
}

juce::Image loadCoverImage (const juce::File& file)
{
    struct Kept
    {
        juce::int64 size = 0;
        juce::Time modified;
        juce::Image image;
    };
    static std::map<juce::String, Kept> kept;

    const auto size = file.getSize();
    const auto modified = file.getLastModificationTime();
    // Null images are kept too, so a damaged file is not decoded again until its size or time
    // changes.
    if (auto it = kept.find (file.getFullPathName()); it != kept.end() && it->second.size == size && it->second.modified == modified)
        return it->second.image;

    juce::Image image;
    juce::MemoryBlock data;
    // A cover of the largest size kept, compressed badly, stays well under this.
    if (size > 0 && size <= 64 * 1024 * 1024 && file.loadFileAsData (data))
        image = decodeCoverImage (data.getData(), data.getSize());
    // Keeps the map to 65 entries at most; images still held elsewhere survive, as juce::Image
    // shares its pixels.
    if (kept.size() > 64)
        kept.clear();
    kept[file.getFullPathName()] = { size, modified, image };
    return image;
}
} // namespace vesk::presets
