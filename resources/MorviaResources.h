// Registers the program's compiled-in pictures and style sheet.
#pragma once

// A resource collection linked from a static library is not registered by itself: call this
// once before the first picture is used (the main window does; tests that build items do too).
void initMorviaResources();
