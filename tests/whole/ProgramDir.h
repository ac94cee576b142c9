#pragma once
// The folder of the built programs, Kovenar and Saffrel with their Info/
// folder (KV_PROGRAM_DIR, given by the build).
#include <QString>

namespace wholetest {
inline const QString kProgramDir = QStringLiteral(KV_PROGRAM_DIR);
}  // namespace wholetest
