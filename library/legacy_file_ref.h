// The old name of the library's file handle, for sources that still use it.
// The playlist control's header does not bring it, so a page that calls its
// storage files FileRef can include that header.
#pragma once
#include "library/library_file.h"

namespace Quenda {
using FileRef = LibraryFileRef;
}  // namespace Quenda
