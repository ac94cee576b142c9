// Placeholder for the unzip pass until DownloadManagerUnzip.cpp is added;
// delete this file together with that change.
#include "engine/DownloadManager.h"

int CDownloadManager::UnzipFile(ProductRecord*, const QString&) { return 1; }
