// One scene drawn the same way on the software canvas and on the OpenVG
// canvases: filled stars by both rules, a stroked curve, the four line
// styles, 1-, 8- and 32-bit images and two batches of glyphs made from the
// same outlines. The gallery shows it side by side, the tests compare it.
#pragma once

#include "graphics/RasterCanvas.h"
#include "graphics/VgCanvas.h"

#include <cstdint>

namespace gfxgallery {

constexpr int32_t kVgSceneWidth = 160;
constexpr int32_t kVgSceneHeight = 136;
// Glyphs in the scene: more than one batch of kVgGlyphBatch.
constexpr int32_t kVgSceneGlyphs = 60;

// Starts the EGL layer over the simulated kit once per process: the
// graphics device node under the current platform root, eglInitZol and the
// display 255 initialised. False when any step fails.
bool StartVgStack();

// The OpenVG side of the scene: the font of the scene's glyph outlines and
// the fill and stroke paints the scene's colours go to, made in the
// canvas's context (current after BeginDraw) and destroyed with it.
class TVgSceneObjects {
public:
    TVgSceneObjects();
    ~TVgSceneObjects();
    TVgSceneObjects(const TVgSceneObjects&) = delete;
    TVgSceneObjects& operator=(const TVgSceneObjects&) = delete;

    bool Valid() const { return font != VG_INVALID_HANDLE && fill != VG_INVALID_HANDLE; }
    VGFont Font() const { return font; }
    void SetColours(uint32_t fillColour, uint32_t strokeColour) const;

private:
    VGFont font = VG_INVALID_HANDLE;
    VGPaint fill = VG_INVALID_HANDLE;
    VGPaint stroke = VG_INVALID_HANDLE;
};

// Loads a y-down canvas transform into the path, image and glyph matrices
// of the current OpenVG context for a target of the given height.
void LoadCanvasMatrices(int32_t height);

// Draws the scene; with vg the canvas is that OpenVG canvas (after its
// BeginDraw) and objects its scene objects. 0 or the first failing status.
int32_t DrawVgScene(TCanvas* canvas, TVgCanvas* vg, const TVgSceneObjects* objects);

} // namespace gfxgallery
