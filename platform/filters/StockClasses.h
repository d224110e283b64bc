// SPDX-License-Identifier: LGPL-2.1-or-later
// The stock filters' built-in classes; each is defined in its filter's own file and listed by
// the composition root (platform/Builtins.cpp).
#pragma once

#include "com/BuiltinClasses.h"

namespace platform::detail {

BuiltinClass nullRendererClass();
BuiltinClass sampleGrabberClass();
BuiltinClass colourConverterClass();
BuiltinClass mediaSampleGrabberClass();
BuiltinClass aviCompressorClass();
BuiltinClass fileSourceClass();
BuiltinClass aviMultiplexerClass();
BuiltinClass fileWriterClass();
BuiltinClass overlayBlenderClass();
BuiltinClass videoRendererClass();
BuiltinClass overlayMixerClass();
BuiltinClass bayerConverterClass();

}  // namespace platform::detail
