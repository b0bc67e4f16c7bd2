// Operations whose implementation has not landed yet answer their failure
// result. Each is removed from here when its real implementation lands.
#include "app/app.hpp"

namespace tarnwick {


}  // namespace tarnwick
