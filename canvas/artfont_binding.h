// Gives the canvas the art-font layer's drawing: the text style's XML form in
// painting files, text brushes drawn with DrawToTexWithFontDW and the lighting
// pass that makes specular pens. Call once after the art canvas is set up.
#pragma once

void InstallCanvasArtFontHooks();
