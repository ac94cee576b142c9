#pragma once
// CUtilManager: the program's stateless file, folder and text helpers, plus
// the update plan, which runs on a small object of this class.
#include <QString>

#include "platform/WinTypes.h"

class CUtilManager {
 public:
  // ---- File, folder and text helpers (common/) ----

  // ---- Update plan and version files (engine/) ----
};
