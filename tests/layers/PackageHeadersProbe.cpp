// Everything a caller of a resource package includes: none of it may bring in libcurl or <thread>,
// which stay inside the downloader's and the workers' sources.
#include "resources/ResourceDownloaderOperation.h"
#include "resources/ResourceManager.h"
#include "resources/ResourcePackage.h"

#ifdef CURLINC_CURL_H
#error "a resource package's headers include libcurl"
#endif
#ifdef _GLIBCXX_THREAD
#error "a resource package's headers include <thread>"
#endif
