/*
 * Mixes 32-bit colours channel by channel. BlendColour and BlendSubpixel work on colours whose top
 * byte is transparency, 0 being opaque. Premultiply turns such a colour into one with alpha in the
 * top byte and scaled channels, the form StorePremultipliedOver expects on both sides.
 */
#include "graphics/Blend.h"

namespace {

constexpr uint32_t kInvisible = 0xFF;

inline uint32_t Transparency(uint32_t colour)
{
    return colour >> 24;
}

inline int32_t Channel(uint32_t colour, int32_t shift)
{
    return static_cast<int32_t>((colour >> shift) & 0xFF);
}

// (v + (v >> 8)) >> 8 for a signed v: the shifts are arithmetic, so a
// negative difference rounds towards minus infinity.
inline int32_t ScaleSigned(int32_t v)
{
    return (v + (v >> 8)) >> 8;
}

} // namespace

// Draws s over d with coverage c, further scaled by k; both run from 0 to 255.
uint32_t BlendColour(uint32_t s, uint32_t d, uint32_t c, uint32_t k)
{
    if (c == 255) {
        // Comes before the test for an invisible source, so s replaces an invisible d exactly,
        // even if s is invisible itself.
        if (k == 255 && Transparency(d) == kInvisible)
            return s;
        if (k == 0)
            return d;
    }
    if (c == 0 || k == 0)
        return d;
    uint32_t sourceTransparency = Transparency(s);
    if (sourceTransparency == kInvisible)
        return d;
    if (k < 255)
        c = Mul255(c, k);
    if (sourceTransparency != 0)
        c = c == 255 ? 255 - sourceTransparency : Mul255(c, 255 - sourceTransparency);
    if (c == 0)
        return d;
    if (c == 255)
        return s;
    uint32_t destinationTransparency = Transparency(d);
    if (destinationTransparency == kInvisible)
        return (s & 0xFFFFFF) | (255 - c) << 24;

    // e is the opacity of d and f that of the result. For an opaque d, f comes to 256, so f > 255
    // means the channels need no division and the transparency stays 0.
    int32_t e = 255 - static_cast<int32_t>(destinationTransparency);
    int32_t ci = static_cast<int32_t>(c);
    int32_t f = ci + e - ((ci * e + ((ci * e) >> 8)) >> 8);
    uint32_t result = 0;
    for (int32_t shift = 16; shift >= 0; shift -= 8) {
        // The destination term rounds, so an opaque channel keeps its value
        // and drawing a colour over itself changes nothing.
        int32_t q = static_cast<int32_t>(Mul255(static_cast<uint32_t>(e), static_cast<uint32_t>(Channel(d, shift))));
        // q is the destination channel weighted by its opacity. With c = 128, q = 0 and a source
        // channel of 200, 25600 scales to 100.
        q += ScaleSigned(ci * (Channel(s, shift) - q));
        int32_t channel = f > 255 ? q : (q << 8) / f;
        // Rounding at small alphas can put the unpremultiplied value one
        // over the top; it stays a channel value.
        if (channel > 255)
            channel = 255;
        if (channel < 0)
            channel = 0;
        result |= static_cast<uint32_t>(channel) << shift;
    }
    if (f <= 255)
        result |= static_cast<uint32_t>(255 - f) << 24;
    return result;
}

uint32_t BlendSubpixel(uint32_t s, uint32_t d, uint32_t c, uint32_t coverageR, uint32_t coverageG, uint32_t coverageB)
{
    if (c == 0)
        return d;
    uint32_t sourceTransparency = Transparency(s);
    if (sourceTransparency != 0)
        c = c == 255 ? 255 - sourceTransparency : Mul255(c, 255 - sourceTransparency);
    if (c == 0)
        return d;
    uint32_t result = 0;
    // The transparency follows c alone, not the three coverages.
    if (sourceTransparency != 0 || Transparency(d) != 0)
        result = Mul255(255 - c, Transparency(d)) << 24;
    const uint32_t coverages[3] = {coverageR, coverageG, coverageB};
    for (int32_t i = 0; i < 3; ++i) {
        int32_t shift = 16 - 8 * i;
        uint32_t weight = c == 255 ? coverages[i] : Mul255(coverages[i], c);
        int32_t from = Channel(d, shift);
        int32_t difference = Channel(s, shift) - from;
        // Working on the absolute difference rounds steps up and down alike: from 200 towards 100
        // at weight 128, the step is 50.
        int32_t step =
            static_cast<int32_t>(Mul255(weight, static_cast<uint32_t>(difference < 0 ? -difference : difference)));
        int32_t channel = difference < 0 ? from - step : from + step;
        result |= static_cast<uint32_t>(channel) << shift;
    }
    return result;
}

// For example, 0x80FF0000 has opacity 127 and becomes 0x7F7F0000.
uint32_t Premultiply(uint32_t colour)
{
    uint32_t transparency = Transparency(colour);
    if (transparency == 0)
        return colour | 0xFF000000u;
    uint32_t b = 255 - transparency;
    return b << 24 | Mul255((colour >> 16) & 0xFF, b) << 16 | Mul255((colour >> 8) & 0xFF, b) << 8 |
           Mul255(colour & 0xFF, b);
}

uint32_t StorePremultipliedOver(uint32_t d, uint32_t s)
{
    // An empty destination or an opaque source leaves nothing to mix.
    if ((d >> 24) == 0 || (s >> 24) == 255)
        return s;
    uint32_t c = 255 - (s >> 24);
    uint32_t result = (255 - Mul255(c, 255 - (d >> 24))) << 24;
    for (int32_t shift = 16; shift >= 0; shift -= 8) {
        // The two terms can add up to more than 255, hence the cap below, which keeps a channel
        // from spilling into its neighbour.
        uint32_t channel = ((s >> shift) & 0xFF) + Mul255(c, (d >> shift) & 0xFF);
        result |= (channel > 255 ? 255 : channel) << shift;
    }
    return result;
}
