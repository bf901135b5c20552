#include "shell/eqv_feed.h"

namespace Quenda {

EqvFeedRecord EqvFeed;

}  // namespace Quenda
