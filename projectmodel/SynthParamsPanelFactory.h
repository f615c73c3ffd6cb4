// Makes the parameter panel that matches a surface's synthesis method.
#pragma once

#include "ImageSynthesizer.h"

class QWidget;
class SurfaceModelItem;

namespace SynthParamsPanelFactory {

// The panel for params' method ("Patch Based Blended", "Patch Based Cutout" or "Patch Based
// Optimised"), editing params in place; the patch panels fit the patch boundary to the input
// size of item's surface (asked again at every fitting, so layer changes count). Null for a
// method without a panel or null params.
// params and item are borrowed and must outlive the panel.
QWidget* create(Weftor::ImageSynthesizer::ImageSynthesizerParams* params, SurfaceModelItem* item, QWidget* parent);

} // namespace SynthParamsPanelFactory
