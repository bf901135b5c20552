/*
 * Defines the process's one feed record and makes empty band frames.
 */
#include "appshared/eqv_feed.h"

std::shared_ptr<BandVInfo> MakeBandVInfo() { return std::make_shared<BandVInfo>(); }

namespace Quenda {

EqvFeedRecord EqvFeed;

}  // namespace Quenda
