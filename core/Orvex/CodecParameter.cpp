// SPDX-License-Identifier: LGPL-2.1-or-later
#include <Orvex/CodecParameter.h>

namespace Orvex {

// Out of line: the class's type information lives in the library, shared with plug-ins.
void CCodecParameter::reserved() {}
CCodecParameter::~CCodecParameter() = default;

}  // namespace Orvex
