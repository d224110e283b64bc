# SPDX-License-Identifier: LGPL-2.1-or-later
# The drawing surface: DIB sections, memory DCs, lines, rectangles, text (FreeType, fontconfig)
# and OLE fonts.
target_sources(orvex_platform_gdi PRIVATE
  gdi/DibPixels.cpp
  gdi/FontFace.cpp
  gdi/Gdi.cpp
  gdi/OleFont.cpp
  gdi/Raster.cpp
)
