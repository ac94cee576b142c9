#pragma once
// A cipher key for tests only; the service's own key is a setting.
#include "common/TelvCipher.h"

namespace webtest {
inline const TelvCipherKey kTestKey{"0123456789abcdef0123456789abcdef", "fedcba9876543210"};
}  // namespace webtest
