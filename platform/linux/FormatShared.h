#pragma once
// Helpers shared by the card format's Linux files (folder drive, real
// device, disk service). Not for use outside platform/linux.
// Called on the thread that runs the format (see platform/Format.h).
#include <QString>
#include <memory>

#include "platform/FormatDevice.h"

namespace CardFormat::detail {

// An absolute, cleaned path; the canonical one when it exists. A path that
// does not exist yet is taken by its nearest existing folder, so that a
// data folder still to be created is protected all the same.
QString CanonicalOrNearest(const QString& path);

// Whether `path` is `dir` or lies inside it (both cleaned, absolute).
bool PathIsUnder(const QString& path, const QString& dir);

// The folder of the running program.
QString ProgramFolder();

Outcome Refused(const QString& reason);
Outcome Failed(const QString& reason);
Outcome Cancelled();
void Report(const Request& request, int percent);
bool Stopped(const Request& request);

// "uuid:<UUID>", or empty for an empty UUID.
QString UuidIdentity(const QString& uuid);

// The desktop's disk service (UDisks2 over the system D-Bus).
std::shared_ptr<DiskService> MakeUdisksService();

}  // namespace CardFormat::detail
