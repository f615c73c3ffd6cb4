/*
 * Keeps a GPU copy of a map in step with the map in memory. create makes a texture without
 * storage, and the first store allocates it, since its recorded size of 0 x 0 matches no map.
 * Later stores send only the changed rectangles while size and channel count stay the same. read
 * copies the texels back using the layout the last full upload recorded.
 */
#include "MapTexture.h"

#include "Image.h"
#include "MapPainter.h"

#include <GL/gl.h>

#ifndef GL_RED
#define GL_RED 0x1903
#endif

void MapTexture::create()
{
    initializeOpenGLFunctions();
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    // Without a filter that ignores mipmaps the texture would be incomplete, as only level 0 is
    // ever filled.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, 0);
    width = height = 0;
    channels = 0;
    whole = true; // a new texture needs all of its map
}

void MapTexture::destroy()
{
    glDeleteTextures(1, &texture);
    texture = 0;
    width = height = 0;
}

QRect MapTexture::store(const Image* map, GLint internalFormat, GLenum sourceFormat, const QRect& region, bool all)
{
    QRect sentInParts;
    const int mapChannels = map->channelCount();
    glBindTexture(GL_TEXTURE_2D, texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    if (all || width != map->width || height != map->height || channels != mapChannels) {
        GLint maxSize = 0;
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
        // Returns before the recorded size changes, so the old storage and its description still
        // agree.
        if (maxSize > 0 && (map->width > uint32_t(maxSize) || map->height > uint32_t(maxSize))) {
            glBindTexture(GL_TEXTURE_2D, 0);
            return sentInParts;
        }
        glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, GLsizei(map->width), GLsizei(map->height), 0, sourceFormat,
            GL_FLOAT, map->data);
        width = map->width;
        height = map->height;
        channels = mapChannels;
    } else {
        // Only the rectangles a stroke touched: a stroke on a 4096 x 4096 map sends a few
        // megabytes instead of 200.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(map->width));
        // The region may cross an edge: on a map 100 wide, columns -5 to 4 become 95 to 99 and 0
        // to 4, sent as two rectangles.
        for (const QRect& r : MapPainter::regionsOnMap(region, int(map->width), int(map->height))) {
            glPixelStorei(GL_UNPACK_SKIP_PIXELS, r.left());
            glPixelStorei(GL_UNPACK_SKIP_ROWS, r.top());
            glTexSubImage2D(
                GL_TEXTURE_2D, 0, r.left(), r.top(), r.width(), r.height(), sourceFormat, GL_FLOAT, map->data);
        }
        // Unpack settings belong to the context, so leftover values would skew the next upload
        // made by other code.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
        glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
        sentInParts = region;
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    return sentInParts;
}

std::vector<float> MapTexture::read()
{
    std::vector<float> out;
    if (channels == 0)
        return out;
    // The cast comes first so that the product is computed in size_t, not in 32 bits.
    out.resize(size_t(width) * height * channels);
    glBindTexture(GL_TEXTURE_2D, texture);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glGetTexImage(GL_TEXTURE_2D, 0, channels == 1 ? GL_RED : (channels == 3 ? GL_RGB : GL_RGBA), GL_FLOAT, out.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return out;
}
