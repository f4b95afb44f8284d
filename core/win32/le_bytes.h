// The shared little-endian reader (common/le_bytes.h) under the engine's own names.
#pragma once

#include "common/le_bytes.h"
#include "common/text.h"

namespace core::win32 {

using common::Fits;
using common::Hex;
using common::Le16;
using common::Le32;
using common::PutLe32;

}  // namespace core::win32
