// SPDX-License-Identifier: LGPL-2.1-or-later
#include <Orvex/VideoWindowRenderer.h>

namespace Orvex {

IVideoWindowRenderer::~IVideoWindowRenderer() = default;

}  // namespace Orvex
